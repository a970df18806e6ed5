#include "runtime/index.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <queue>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/sysfile.h"
#include "runtime/table.h"
#include "runtime/text.h"

namespace rt {
namespace {

// Entries sorted in memory at a time; larger tables are sorted in runs of
// this size and merged.
size_t run_bytes = 16 * 1024 * 1024;
constexpr size_t kStreamBuffer = 256 * 1024;
// The least a run read back in a merge is read in at a time.
constexpr size_t kLeastMergeBuffer = 16 * 1024;
// Samples kept in memory: one entry in every kSampleEvery at least, and at
// most about kSampleBytes of them.
constexpr size_t kSampleEvery = 32;
constexpr size_t kSampleBytes = 1024 * 1024;
// Runs of at least this many entries are sorted in this many parts at once.
constexpr size_t kParallelSortItems = 64 * 1024;
constexpr size_t kSortThreads = 4;

// Index builds that run at the same time in this process (steps side by
// side, or several indexes built at once) share the memory of a build and
// a quarter: each takes what it needs of what is left and sorts in shorter
// runs when that is less, so that the process stays small whatever runs.
// A build always gets enough for runs of a useful length.
class SortMemory {
 public:
  static SortMemory& pool() {
    static SortMemory memory;
    return memory;
  }
  size_t take(size_t want) {
    std::lock_guard lock(mu_);
    const size_t size = run_bytes + run_bytes / 4;
    const size_t left = size > used_ ? size - used_ : 0;
    const size_t got = std::max(std::min(want, left), std::min(want, kLeast));
    used_ += got;
    return got;
  }
  void give_back(size_t n) {
    std::lock_guard lock(mu_);
    used_ -= n;
  }

 private:
  static constexpr size_t kLeast = 1024 * 1024;
  std::mutex mu_;
  size_t used_ = 0;
};

// The memory one build holds while it runs.
class SortLease {
 public:
  explicit SortLease(size_t want) : bytes_(SortMemory::pool().take(want)) {}
  ~SortLease() { SortMemory::pool().give_back(bytes_); }
  SortLease(const SortLease&) = delete;
  SortLease& operator=(const SortLease&) = delete;
  size_t bytes() const { return bytes_; }

 private:
  size_t bytes_;
};

// A file written or read in order through a buffer. The first failure is
// kept: later calls do nothing, and error() names the file and the reason.
class Stream {
 public:
  Stream() = default;
  ~Stream() {
    if (fd_ >= 0) sys::close(fd_);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  bool open_write(const std::string& path) {
    path_ = path;
    fd_ = sys::open(path, O_WRONLY | O_CREAT | O_TRUNC);
    return note(fd_ >= 0);
  }
  // A run read back in a merge of many reads less at a time, so that the
  // merge's buffers stay within the build's memory.
  bool open_read(const std::string& path, size_t read_size = kStreamBuffer) {
    path_ = path;
    read_size_ = read_size;
    fd_ = sys::open(path, O_RDONLY);
    return note(fd_ >= 0);
  }

  bool put(const char* p, size_t n) {
    if (!error_.empty()) return false;
    if (buf_.size() + n > kStreamBuffer && !drain()) return false;
    buf_.append(p, n);
    return true;
  }

  // The next n bytes; false at the end of the file and after a failure
  // (error() tells them apart).
  bool get(char* p, size_t n) {
    if (!error_.empty()) return false;
    if (buf_.size() - pos_ < n) {
      buf_.erase(0, pos_);
      pos_ = 0;
      size_t have = buf_.size();
      buf_.resize(std::max(read_size_, n));
      ssize_t r = sys::read_full(fd_, buf_.data() + have, buf_.size() - have);
      buf_.resize(have + size_t(std::max<ssize_t>(r, 0)));
      if (!note(r >= 0) || buf_.size() < n) return false;
    }
    std::memcpy(p, buf_.data() + pos_, n);
    pos_ += n;
    return true;
  }

  // Writes out what is buffered and closes; false when any step failed.
  bool finish() {
    if (fd_ < 0) return error_.empty();
    drain();
    int fd = std::exchange(fd_, -1);
    note(sys::close(fd) == 0);
    return error_.empty();
  }

  const std::string& error() const { return error_; }

 private:
  bool drain() {
    if (!note(sys::write_all(fd_, buf_.data(), buf_.size()))) return false;
    buf_.clear();
    return true;
  }
  bool note(bool ok) {
    if (!ok && error_.empty()) error_ = sys::reason(path_);
    return ok;
  }

  std::string path_;
  int fd_ = -1;
  std::string buf_;
  size_t pos_ = 0;
  size_t read_size_ = kStreamBuffer;
  std::string error_;
};

void put_recno(char* at, uint32_t recno) {
  for (int i = 0; i < 4; ++i) at[i] = char((recno >> (8 * i)) & 0xFF);
}

uint32_t get_recno(const char* at) {
  const auto* p = reinterpret_cast<const unsigned char*>(at);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Sorts by the two numbers, then by position (equal keys keep row order).
// The order is total, so sorting parts apart and merging them gives the
// one result; large runs are sorted on several processors.
void sort_items(std::vector<Index::SortItem>& order) {
  auto before = [](const Index::SortItem& a, const Index::SortItem& b) {
    if (a.hi != b.hi) return a.hi < b.hi;
    if (a.lo != b.lo) return a.lo < b.lo;
    return a.pos < b.pos;
  };
  const size_t parts = order.size() < kParallelSortItems ? 1 : kSortThreads;
  std::vector<size_t> bounds;
  for (size_t i = 0; i <= parts; ++i) bounds.push_back(order.size() * i / parts);
  auto sort_part = [&](size_t i) {
    std::sort(order.begin() + long(bounds[i]), order.begin() + long(bounds[i + 1]), before);
  };
  {
    // A part whose thread cannot be started is sorted here instead.
    std::vector<std::jthread> helpers;
    std::vector<size_t> here = {0};
    for (size_t i = 1; i < parts; ++i) {
      try {
        helpers.emplace_back(sort_part, i);
      } catch (const std::system_error&) {
        here.push_back(i);
      }
    }
    for (size_t i : here) sort_part(i);
  }
  for (size_t width = 1; width < parts; width *= 2) {
    for (size_t i = 0; i + width < parts; i += 2 * width) {
      auto first = order.begin() + long(bounds[i]);
      auto middle = order.begin() + long(bounds[i + width]);
      auto last = order.begin() + long(bounds[std::min(parts, i + 2 * width)]);
      std::inplace_merge(first, middle, last, before);
    }
  }
}

}  // namespace

// The first 16 key bytes as two numbers that order as the bytes do: most
// entries are told apart by them without reaching into the run.
void Index::sort_run(const char* base, size_t n, std::vector<SortItem>& order) const {
  const size_t head = std::min<size_t>(width_, 16);
  const size_t rest = width_ - head;
  order.resize(n);
  for (size_t i = 0; i < n; ++i) {
    unsigned char key[16] = {};
    std::memcpy(key, base + i * entry_size_, head);
    uint64_t hi = 0, lo = 0;  // the bytes read as big-endian numbers
    std::memcpy(&hi, key, 8);
    std::memcpy(&lo, key + 8, 8);
    if constexpr (std::endian::native == std::endian::little) {
      hi = __builtin_bswap64(hi);
      lo = __builtin_bswap64(lo);
    }
    // Most names end within the first bytes: a rest of blanks, noted while
    // the entry is at hand, spares comparing it once the entries are sorted.
    const bool blank_rest = trim_view(std::string_view(base + i * entry_size_ + head, rest)).empty();
    order[i] = {hi, lo, uint32_t(i), blank_rest};
  }
  sort_items(order);
  if (rest == 0) return;
  // Entries alike in their first bytes are mostly whole equal keys, already
  // in row order; only a stretch whose rests differ is sorted again.
  auto rest_of = [&](const SortItem& item) { return base + size_t(item.pos) * entry_size_ + head; };
  for (size_t i = 0; i < n;) {
    size_t end = i + 1;
    bool differ = false;
    while (end < n && order[end].hi == order[i].hi && order[end].lo == order[i].lo) {
      const bool both_blank = order[end].blank_rest && order[i].blank_rest;
      differ = differ || (!both_blank && std::memcmp(rest_of(order[end]), rest_of(order[i]), rest) != 0);
      ++end;
    }
    if (differ) {
      std::sort(order.begin() + long(i), order.begin() + long(end), [&](const SortItem& a, const SortItem& b) {
        int c = std::memcmp(rest_of(a), rest_of(b), rest);
        return c != 0 ? c < 0 : a.pos < b.pos;
      });
    }
    i = end;
  }
}

Index::Index(const Table& table, std::string path, std::string_view key_expr)
    : path_(std::move(path)), expr_(trim(ltrim(key_expr))) {
  std::string e = lower(expr_);
  std::string field = e;
  if (e.size() > 7 && e.compare(0, 6, "upper(") == 0 && e.back() == ')') {
    upper_ = true;
    field = trim(ltrim(e.substr(6, e.size() - 7)));
  }
  field_ = table.field_index(field);
  if (field_ >= 0) {
    width_ = size_t(table.fields()[field_].len);
    offset_ = table.offsets_[field_];
  }
  entry_size_ = width_ + 4;
}

Index::~Index() = default;

size_t Index::set_run_bytes(size_t bytes) { return std::exchange(run_bytes, bytes); }

bool Index::build(Table& table, const RowVisitor& each_row) {
  if (file_) file_->close();  // reported here, where an Abort can end the run
  file_.reset();
  count_ = 0;
  error_.clear();
  samples_.clear();
  if (!write_sorted(table, each_row)) {
    samples_.clear();
    return false;
  }
  file_ = PagedFile::open(path_, false);
  if (!file_) {
    error_ = sys::reason(path_);
    count_ = 0;
    samples_.clear();
    return false;
  }
  return true;
}

// Reads every row's key in row order, sorts runs of them and merges the
// runs into the index file. Equal keys keep row order: a run is sorted by
// key and position, and the merge prefers the earlier run. The file is
// written under a new name and renamed into place only when whole, so a
// failed build leaves neither a torn index nor its sort runs behind.
bool Index::write_sorted(Table& table, const RowVisitor& each_row) {
  const uint32_t rows = table.reccount_;
  // An entry in a run costs its bytes and its place in the sort order.
  const size_t cost = entry_size_ + sizeof(SortItem);
  const size_t most = size_t(double(run_bytes) * run_share_);
  const SortLease memory(std::min<size_t>(most, std::max<size_t>(1, rows) * cost));
  const size_t per_run = std::max<size_t>(1, memory.bytes() / cost);
  const int offset = table.offsets_[field_];
  std::vector<char> run;
  std::vector<SortItem> order;
  sys::TempFiles scratch;
  std::vector<std::string> run_paths;
  std::string rec(table.record_len_, ' ');

  sample_every_ = std::max(kSampleEvery, (size_t(rows) * entry_size_ + kSampleBytes - 1) / kSampleBytes);
  size_t written = 0;  // entries of the index itself
  auto put_entry = [&](Stream& idx, const char* e) {
    if (written++ % sample_every_ == 0) samples_.append(e, entry_size_);
    return idx.put(e, entry_size_);
  };
  // Sorts the run in memory and writes it to out (the index itself when
  // it is the only run).
  auto write_run = [&](Stream& out, bool is_index) {
    size_t n = run.size() / entry_size_;
    const char* base = run.data();
    sort_run(base, n, order);
    for (const SortItem& item : order) {
      const char* e = base + size_t(item.pos) * entry_size_;
      if (is_index) {
        put_entry(out, e);
      } else {
        out.put(e, entry_size_);
      }
    }
    run.clear();
  };
  auto spill_run = [&] {
    run_paths.push_back(scratch.add(path_ + ".run" + std::to_string(run_paths.size())));
    Stream f;
    f.open_write(run_paths.back());
    write_run(f, false);
    if (!f.finish()) error_ = f.error();
    return error_.empty();
  };

  run.reserve(std::min<size_t>(per_run, rows) * entry_size_);  // no doubling past the run size
  for (uint32_t r = 1; r <= rows; ++r) {
    // The row in place in the file's window where it can be.
    const char* row = table.file_->view(table.record_offset(r), rec.size());
    if (row == nullptr) {
      size_t n = table.file_->read(table.record_offset(r), rec.data(), rec.size());
      if (n < rec.size()) std::memset(rec.data() + n, ' ', rec.size() - n);
      row = rec.data();
    }
    if (each_row) each_row(r, std::string_view(row, rec.size()));
    size_t at = run.size();
    run.resize(at + entry_size_);
    std::memcpy(run.data() + at, row + offset, width_);
    if (upper_) {
      // Blanks stay blanks: only the text before them changes.
      const size_t text = trim_view(std::string_view(run.data() + at, width_)).size();
      for (size_t i = 0; i < text; ++i) run[at + i] = upper_char(run[at + i]);
    }
    put_recno(run.data() + at + width_, r);
    if (run.size() / entry_size_ == per_run && r < rows && !spill_run()) return false;
  }

  const std::string fresh = scratch.add(path_ + ".new");
  Stream idx;
  idx.open_write(fresh);
  std::string head = "IDX2 " + expr_ + " " + std::to_string(width_) + " " + std::to_string(rows) + "\n";
  idx.put(head.data(), head.size());
  data_start_ = head.size();
  if (run_paths.empty()) {
    write_run(idx, true);
  } else {
    // The last, partial run joins the merge from memory.
    if (!spill_run()) return false;
    // The sort's memory goes to the merge's buffers.
    std::vector<char>().swap(run);
    std::vector<SortItem>().swap(order);
    const size_t read_size =
        std::clamp(memory.bytes() / run_paths.size(), kLeastMergeBuffer, kStreamBuffer);
    std::vector<std::unique_ptr<Stream>> runs;
    for (const std::string& p : run_paths) {
      runs.push_back(std::make_unique<Stream>());
      if (!runs.back()->open_read(p, read_size)) {
        error_ = runs.back()->error();
        return false;
      }
    }
    std::vector<std::string> heads(runs.size(), std::string(entry_size_, '\0'));
    auto later = [&](size_t a, size_t b) {  // the heap's top is the least entry
      int c = std::memcmp(heads[a].data(), heads[b].data(), width_);
      return c != 0 ? c > 0 : a > b;
    };
    std::priority_queue<size_t, std::vector<size_t>, decltype(later)> heap(later);
    // A run that fails to read is a failed build, never a short index.
    auto advance = [&](size_t i) {
      if (runs[i]->get(heads[i].data(), entry_size_)) {
        heap.push(i);
      } else if (!runs[i]->error().empty()) {
        error_ = runs[i]->error();
      }
      return error_.empty();
    };
    for (size_t i = 0; i < runs.size(); ++i) {
      if (!advance(i)) return false;
    }
    while (!heap.empty()) {
      size_t i = heap.top();
      heap.pop();
      if (!put_entry(idx, heads[i].data()) || !advance(i)) break;
    }
    for (auto& r : runs) {
      if (!r->finish() && error_.empty()) error_ = r->error();
    }
  }
  if (!idx.finish()) error_ = idx.error();
  if (!error_.empty()) return false;
  if (sys::rename(fresh, path_) != 0) {
    error_ = sys::reason(path_);
    return false;
  }
  scratch.keep(fresh);
  count_ = rows;
  return true;
}

const char* Index::entry(size_t slot) {
  scratch_.resize(entry_size_);
  size_t n = file_->read(data_start_ + uint64_t(slot) * entry_size_, scratch_.data(), entry_size_);
  if (n < entry_size_) std::memset(scratch_.data() + n, 0, entry_size_ - n);
  return scratch_.data();
}

uint32_t Index::recno_at(size_t slot) { return slot < count_ ? get_recno(entry(slot) + width_) : 0; }

template <typename Before>
size_t Index::first_not_before(Before before) {
  // Samples [0, s) are before, sample s (slot s * every) is not: the slot
  // sought lies after sample s - 1 and at most at sample s.
  const size_t samples = samples_.size() / entry_size_;
  size_t s = 0, hi = samples;
  while (s < hi) {
    size_t mid = s + (hi - s) / 2;
    if (before(samples_.data() + mid * entry_size_)) {
      s = mid + 1;
    } else {
      hi = mid;
    }
  }
  size_t lo = s == 0 ? 0 : (s - 1) * sample_every_ + 1;
  size_t end = s < samples ? std::min(count_, s * sample_every_) : count_;
  while (lo < end) {
    size_t mid = lo + (end - lo) / 2;
    if (before(entry(mid))) {
      lo = mid + 1;
    } else {
      end = mid;
    }
  }
  return lo;
}

size_t Index::seek(std::string_view text) {
  size_t len = std::min(text.size(), width_);
  size_t lo = first_not_before([&](const char* e) { return std::memcmp(e, text.data(), len) < 0; });
  if (lo < count_ && std::memcmp(entry(lo), text.data(), len) == 0) return lo;
  return count_;
}

size_t Index::slot_of(uint32_t recno, std::string_view record) {
  // Entries are ordered by key, then by row number: search for the pair.
  std::string key(record.substr(std::min(record.size(), size_t(offset_)), width_));
  key.resize(width_, ' ');
  if (upper_) key = upper(key);
  size_t lo = first_not_before([&](const char* e) {
    int c = std::memcmp(e, key.data(), width_);
    return c < 0 || (c == 0 && get_recno(e + width_) < recno);
  });
  if (lo < count_ && recno_at(lo) == recno) return lo;
  // The row's key changed since the build: look for it the long way.
  for (size_t slot = 0; slot < count_; ++slot) {
    if (recno_at(slot) == recno) return slot;
  }
  return count_;
}

}  // namespace rt
