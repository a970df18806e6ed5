#include "runtime/index.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "runtime/table.h"
#include "runtime/text.h"

namespace rt {

Index::Index(const Table& table, std::string path, std::string_view key_expr)
    : path_(std::move(path)), expr_(trim(ltrim(key_expr))) {
  std::string e = lower(expr_);
  std::string field = e;
  if (e.size() > 7 && e.compare(0, 6, "upper(") == 0 && e.back() == ')') {
    upper_ = true;
    field = trim(ltrim(e.substr(6, e.size() - 7)));
  }
  field_ = table.field_index(field);
  if (field_ >= 0) width_ = table.fields()[field_].len;
}

void Index::build(Table& table) {
  keys_.clear();
  entries_.clear();
  slot_of_.clear();
  int off = table.offsets_[field_];
  std::string rec(table.record_len_, ' ');
  for (uint32_t r = 1; r <= table.reccount_; ++r) {
    size_t n = table.file_->read(table.record_offset(r), rec.data(), rec.size());
    if (n < rec.size()) std::memset(rec.data() + n, ' ', rec.size() - n);
    std::string_view key = trim_view(std::string_view(rec).substr(off, width_));
    Entry e{r, uint32_t(key.size()), keys_.size()};
    if (upper_) {
      keys_ += upper(key);
    } else {
      keys_.append(key);
    }
    entries_.push_back(e);
  }
  auto less = [this](const Entry& a, const Entry& b) {
    std::string_view ka = key(a), kb = key(b);
    size_t m = std::min(ka.size(), kb.size());
    int c = m ? std::memcmp(ka.data(), kb.data(), m) : 0;
    if (c == 0 && ka.size() != kb.size()) {
      // The shorter key continues with blanks: the longer one's tail decides
      // at its first byte other than a blank (there is one: keys are
      // trimmed, but blanks inside them are not).
      std::string_view tail = (ka.size() > kb.size() ? ka : kb).substr(m);
      unsigned char next = static_cast<unsigned char>(tail[tail.find_first_not_of(' ')]);
      bool longer_is_greater = next > ' ';
      c = (ka.size() > kb.size()) == longer_is_greater ? 1 : -1;
    }
    return c != 0 ? c < 0 : a.recno < b.recno;
  };
  std::sort(entries_.begin(), entries_.end(), less);
}

int Index::compare_prefix(const Entry& e, std::string_view text) const {
  std::string_view k = key(e);
  size_t m = std::min(k.size(), text.size());
  int c = m ? std::memcmp(k.data(), text.data(), m) : 0;
  if (c != 0) return c;
  for (size_t i = m; i < text.size(); ++i) {  // the key's blank padding
    unsigned char t = static_cast<unsigned char>(text[i]);
    if (t != ' ') return ' ' < t ? -1 : 1;
  }
  return 0;
}

size_t Index::seek(std::string_view text) const {
  if (text.size() > size_t(width_)) text = text.substr(0, width_);
  auto it = std::lower_bound(entries_.begin(), entries_.end(), text,
                             [this](const Entry& e, std::string_view t) {
                               return compare_prefix(e, t) < 0;
                             });
  if (it == entries_.end() || compare_prefix(*it, text) != 0) return entries_.size();
  return size_t(it - entries_.begin());
}

size_t Index::slot_of(uint32_t recno) {
  if (slot_of_.empty() && !entries_.empty()) {
    uint32_t top = 0;
    for (const Entry& e : entries_) top = std::max(top, e.recno);
    slot_of_.assign(size_t(top) + 1, uint32_t(entries_.size()));
    for (size_t i = 0; i < entries_.size(); ++i) slot_of_[entries_[i].recno] = uint32_t(i);
  }
  return recno < slot_of_.size() ? slot_of_[recno] : entries_.size();
}

bool Index::write_file() const {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path_.c_str(), "wb"), std::fclose);
  if (!f) return false;
  std::fprintf(f.get(), "IDX1 %s %d %zu\n", expr_.c_str(), width_, entries_.size());
  for (const Entry& e : entries_) {
    unsigned char head[6] = {
        uint8_t(e.recno), uint8_t(e.recno >> 8), uint8_t(e.recno >> 16), uint8_t(e.recno >> 24),
        uint8_t(e.len), uint8_t(e.len >> 8)};
    std::fwrite(head, 1, sizeof head, f.get());
    std::fwrite(keys_.data() + e.off, 1, e.len, f.get());
  }
  bool ok = !std::ferror(f.get());
  return std::fclose(f.release()) == 0 && ok;
}

}  // namespace rt
