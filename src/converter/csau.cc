// Author-address linking. Each name of the list is sought by its full form
// in af; only when no af entry begins with it, by its short form (surname,
// ", " and two letters, in capitals) in au. A link is written for every row
// of the current record that carries the sought name.
//
// A scan through the index from the seek links the entries that carry the
// sought name and belong to the current record, in row order, and only when
// the seek's first entry carries the name at all. Both are found here
// without walking the index, whose run of one common name holds rows of
// thousands of records: the record's own rows are read where they stand in
// the table, and the first entry is told by the few names that hold a byte
// below the blank. Entries are ordered by their keys, names filled with
// blanks, so an entry that begins with the sought text and still sorts
// before the sought name filled with blanks holds such a byte where the
// name's blanks go on. The index is searched only when no row of the record
// carries the name (whether any entry begins with it decides the short-name
// lookup) or when a table holds too many such names to keep.
#include "converter/csau.h"

#include <algorithm>
#include <numeric>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/text.h"

namespace conv {
namespace {

// Names with a byte below the blank kept per table; past this many the
// index is searched instead.
constexpr size_t kMaxLowNames = 1024;

// The short form of a name: up to and including the two characters after
// its first ", ", in capitals; a name without ", " gives three characters.
std::string short_name(std::string_view name) {
  std::string t = rt::upper(rt::trim(name));
  long p = rt::at(", ", t);
  return rt::substr(t, 1, p > 0 ? p + 3 : 3);
}

bool has_byte_below_blank(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < ' '; });
}

// af or au as its index orders it: by the name key, `au` as stored (af) or
// in capitals (au), then by row.
class NameTable {
 public:
  // Reads every row once, in file order.
  NameTable(rt::Table& t, bool in_capitals);

  // The key of the entries that carry a sought text: the text without its
  // trailing blanks, filled with blanks to the key's width. Empty when the
  // text is wider: no entry carries it.
  std::string key_of(std::string_view sought) const {
    std::string key = rt::trim(sought);
    if (key.size() > key_width_) return {};
    key.resize(key_width_, ' ');
    return key;
  }

  // The rows of the record with key vnr whose name key is key, in row order.
  void rows_named(rt::Table& t, std::string_view vnr, std::string_view key, std::vector<uint32_t>& out) const;

  // Whether the first entry that begins with sought (over its length, at
  // most the key's width) carries key. REQUIRES: an entry carries key.
  bool first_entry_carries(rt::Table& t, std::string_view sought, std::string_view key) const;

  int aunr() const { return aunr_; }

 private:
  bool carries(std::string_view stored, std::string_view key) const {
    if (stored.size() != key.size()) return false;
    if (!in_capitals_) return stored == key;
    for (size_t i = 0; i < key.size(); ++i) {
      char c = stored[i];
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
      if (c != key[i]) return false;
    }
    return true;
  }
  std::string_view run_nr(uint32_t run) const {
    return std::string_view(run_nr_).substr(size_t(run) * nr_width_, nr_width_);
  }

  bool in_capitals_;
  int nr_;
  int au_;
  int aunr_;
  size_t nr_width_ = 0;
  size_t key_width_ = 0;
  uint32_t rows_ = 0;
  // A run is a stretch of rows with the same nr; a record's rows form one
  // run when the table is appended record by record.
  std::string run_nr_;               // nr_width_ bytes per run
  std::vector<uint32_t> run_first_;  // the run's first row
  std::vector<uint32_t> runs_by_nr_;  // by nr, then by row
  std::vector<std::string> low_names_;  // name keys with a byte below the blank, sorted
  bool low_names_complete_ = true;
};

NameTable::NameTable(rt::Table& t, bool in_capitals)
    : in_capitals_(in_capitals), nr_(t.field_index("nr")), au_(t.field_index("au")), aunr_(t.field_index("aunr")) {
  if (nr_ >= 0) nr_width_ = size_t(t.fields()[size_t(nr_)].len);
  if (au_ >= 0) key_width_ = size_t(t.fields()[size_t(au_)].len);
  std::set<std::string> low;
  t.for_each([&](rt::Table& row) {
    ++rows_;
    std::string_view nr = row.raw(nr_);
    if (run_first_.empty() || run_nr(uint32_t(run_first_.size() - 1)) != nr) {
      run_nr_.append(nr);
      run_first_.push_back(rows_);
    }
    std::string_view name = row.raw(au_);
    if (low_names_complete_ && has_byte_below_blank(name)) {
      low.insert(in_capitals_ ? rt::upper(name) : std::string(name));
      if (low.size() > kMaxLowNames) {
        low_names_complete_ = false;
        low.clear();
      }
    }
  });
  low_names_.assign(low.begin(), low.end());
  runs_by_nr_.resize(run_first_.size());
  std::iota(runs_by_nr_.begin(), runs_by_nr_.end(), 0u);
  std::sort(runs_by_nr_.begin(), runs_by_nr_.end(),
            [&](uint32_t a, uint32_t b) { return run_nr(a) != run_nr(b) ? run_nr(a) < run_nr(b) : a < b; });
}

void NameTable::rows_named(rt::Table& t, std::string_view vnr, std::string_view key,
                           std::vector<uint32_t>& out) const {
  out.clear();
  std::string nr = rt::trim(vnr);
  if (key.empty() || nr.size() > nr_width_) return;
  nr.resize(nr_width_, ' ');
  auto run = std::lower_bound(runs_by_nr_.begin(), runs_by_nr_.end(), nr,
                              [&](uint32_t r, const std::string& n) { return run_nr(r) < n; });
  for (; run != runs_by_nr_.end() && run_nr(*run) == nr; ++run) {
    uint32_t first = run_first_[*run];
    uint32_t last = *run + 1 < run_first_.size() ? run_first_[*run + 1] - 1 : rows_;
    for (uint32_t r = first; r <= last; ++r) {
      if (carries(t.raw_at(r, au_), key)) out.push_back(r);
    }
  }
}

bool NameTable::first_entry_carries(rt::Table& t, std::string_view sought, std::string_view key) const {
  if (!low_names_complete_) {
    t.seek(sought);
    return t.found() && carries(t.raw(au_), key);
  }
  std::string prefix(sought.substr(0, std::min(sought.size(), key_width_)));
  auto first = std::lower_bound(low_names_.begin(), low_names_.end(), prefix);
  return first == low_names_.end() || !first->starts_with(prefix) || *first >= key;
}

}  // namespace

struct AuthorRows {
  explicit AuthorRows(rt::Runtime& rt)
      : af(rt.area(address_area::kAf), false), au(rt.area(address_area::kAu), true) {}
  NameTable af;
  NameTable au;
  std::vector<uint32_t> rows;  // the rows a name links to
};

void csau(rt::Runtime& rt, AddressState& s) {
  rt.select(address_area::kCsau);
  rt.cur().reopen("csau");
  rt::Table& links = rt.cur();
  if (!s.author_rows) s.author_rows = std::make_shared<AuthorRows>(rt);
  AuthorRows& by_record = *s.author_rows;
  std::vector<uint32_t>& rows = by_record.rows;

  s.vcsau = rt::substr(s.vcsau, 2) + ";";
  while (long semi = rt::at(";", s.vcsau)) {
    std::string name = rt::ltrim(rt::substr(s.vcsau, 1, semi - 1));
    s.vcsau = rt::substr(s.vcsau, semi + 1);
    s.vau = name;

    // Full name in af; a row of the record carrying it means that an
    // entry begins with it, so the seek is needed only without one.
    int area = address_area::kAf;
    const NameTable* names = &by_record.af;
    std::string key = names->key_of(s.vau);
    names->rows_named(rt.area(area), s.vnr, key, rows);
    if (rows.empty()) {
      rt.select(area);
      rt.cur().seek(s.vau);
      if (!rt.cur().found()) {
        s.vau = short_name(name);
        area = address_area::kAu;
        names = &by_record.au;
        key = names->key_of(s.vau);
        names->rows_named(rt.area(area), s.vnr, key, rows);
      }
    }
    rt::Table& t = rt.area(area);
    if (rows.empty() || !names->first_entry_carries(t, s.vau, key)) continue;

    for (uint32_t r : rows) {
      s.vaunr = rt::val(t.raw_at(r, names->aunr()));
      rt.select(address_area::kCsau);
      links.append();
      links.put("csnr", double(s.n));
      links.put("afnr", s.vaunr);
      links.put("nr", s.vnr);
    }
  }
  rt.select(address_area::kCs);
}

}  // namespace conv
