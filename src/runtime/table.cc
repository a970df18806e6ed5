#include "runtime/table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <atomic>
#include <mutex>
#include <optional>
#include <utility>
#include <exception>
#include <system_error>
#include <thread>

#include "runtime/error.h"
#include "runtime/index.h"
#include "runtime/lowfile.h"
#include "runtime/sysfile.h"
#include "runtime/text.h"

namespace rt {
namespace {

std::string memo_path(const std::string& table_path) {
  size_t dot = table_path.find_last_of('.');
  size_t slash = table_path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return table_path + ".dbt";
  }
  return table_path.substr(0, dot) + ".dbt";
}

uint32_t get32(const std::string& s, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t get16(const std::string& s, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
  return uint16_t(p[0] | p[1] << 8);
}
void put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = char((v >> (8 * i)) & 0xFF);
}
void put16(std::string& s, size_t at, uint16_t v) {
  s[at] = char(v & 0xFF);
  s[at + 1] = char(v >> 8);
}

void stamp_date(std::string& header) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  header[1] = char(local.tm_year % 256);
  header[2] = char(local.tm_mon + 1);
  header[3] = char(local.tm_mday);
}

bool accepted_version(uint8_t v) {
  switch (v) {
    case 0x03: case 0x13: case 0x23: case 0x33: case 0x83: case 0x93: case 0xB3:
      return true;
    default:
      return false;
  }
}

// The number a memo field's text spells after leading blanks and tabs; -1
// when it holds no digits there.
long long memo_block(std::string_view field) {
  size_t i = 0;
  while (i < field.size() && (field[i] == ' ' || field[i] == '\t')) ++i;
  if (i == field.size() || field[i] < '0' || field[i] > '9') return -1;
  long long v = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
    v = std::min<long long>(v * 10 + (field[i] - '0'), 1LL << 40);
  }
  return v;
}

// The length of kept without a UTF-8 character cut short at its end: a lead
// byte C2..F4 followed by fewer continuation bytes (80..BF) than it
// announces. Any other end, bytes that are no UTF-8 included, stays.
size_t without_cut_character(std::string_view kept) {
  auto byte_from_end = [kept](size_t i) { return uint8_t(kept[kept.size() - 1 - i]); };
  size_t tail = 0;  // continuation bytes at the end
  while (tail < 3 && tail < kept.size() && (byte_from_end(tail) & 0xC0) == 0x80) ++tail;
  if (tail == kept.size()) return kept.size();
  uint8_t lead = byte_from_end(tail);
  size_t announced = lead >= 0xC2 && lead <= 0xDF   ? 1
                     : lead >= 0xE0 && lead <= 0xEF ? 2
                     : lead >= 0xF0 && lead <= 0xF4 ? 3
                                                    : 0;
  return tail < announced ? kept.size() - 1 - tail : kept.size();
}

std::string right_aligned(long long v, int width) {
  std::string digits = std::to_string(v);
  if (int(digits.size()) >= width) return digits.substr(0, width);
  return std::string(width - digits.size(), ' ') + digits;
}

// 10 to the power of a field's decimals, exactly as pow() gives them.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                   1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};

// Below this a whole double converts to an integer exactly, and its digits
// are those "%*.0f" prints: whole numbers skip the formatting of a double.
constexpr double kExactWhole = 1e15;

// v right-aligned in width characters (wider when it needs more), as
// "%*.0f" prints it; returns the length.
int whole_number_text(char* out, int width, long long v) {
  char digits[24];
  int n = int(std::to_chars(digits, digits + sizeof digits, v).ptr - digits);
  int len = std::max(width, n);
  std::memset(out, ' ', size_t(len - n));
  std::memcpy(out + len - n, digits, size_t(n));
  return len;
}

bool blank_or_tabs(std::string_view s) {
  return s.find_first_not_of(" \t") == std::string_view::npos;
}

void report_corrupt(const std::string& path, const char* what) {
  raise(kErrRead, "Corruption detected", path + ": " + what);
}

// The rows a header's count promises, cut (after the report) to the whole
// rows a file of size bytes holds.
uint32_t rows_there(const std::string& path, uint32_t reccount, uint64_t size, int header_len, int record_len) {
  const uint64_t room = size > uint64_t(header_len) ? (size - uint64_t(header_len)) / uint64_t(record_len) : 0;
  if (room >= reccount) return reccount;
  report_corrupt(path, "file shorter than its record count");
  return uint32_t(room);  // Ignore: the whole records that are there
}

// The tables open in this process, each with the group of work areas it
// was opened in. Two windows over one file would each write back their own
// rows and lose the other's, so a file that is open in one work area is
// refused in another of the same group. Work running beside the run on a
// thread of its own has a group of its own: what it shares with the run
// (files it only reads) is planned where that work is started.
struct OpenTables {
  std::mutex mu;
  std::vector<std::pair<const Table*, int>> tables;
};

OpenTables& open_tables() {
  static OpenTables open;
  return open;
}

thread_local int table_group = 0;

int new_table_group() {
  static std::atomic<int> last{0};
  return ++last;
}

// Runs one closing step. An Abort chosen at a report inside it is kept in
// *abort, so that the steps after it still close what the disk allows.
template <typename Step>
void closing_step(std::exception_ptr* abort, Step&& step) {
  try {
    step();
  } catch (const RunAborted&) {
    if (!*abort) *abort = std::current_exception();
  }
}

}  // namespace

TableGroup::TableGroup() : outer_(std::exchange(table_group, new_table_group())) {}
TableGroup::~TableGroup() { table_group = outer_; }

bool Table::open_elsewhere(const std::string& path) const {
  struct stat want;
  if (::stat(path.c_str(), &want) != 0) return false;
  OpenTables& open = open_tables();
  std::lock_guard lock(open.mu);
  for (auto [t, group] : open.tables) {
    if (t != this && group == table_group && t->file_ && t->file_->device() == want.st_dev &&
        t->file_->inode() == want.st_ino) {
      return true;
    }
  }
  return false;
}

void Table::attach(std::unique_ptr<PagedFile> file) {
  file_ = std::move(file);
  OpenTables& open = open_tables();
  std::lock_guard lock(open.mu);
  auto& tables = open.tables;
  if (std::find_if(tables.begin(), tables.end(), [this](auto& e) { return e.first == this; }) == tables.end()) {
    tables.emplace_back(this, table_group);
  }
}

Table::Table() = default;

Table::~Table() {
  try {
    close();
  } catch (...) {
    // Aborted while closing: the files are released all the same.
  }
}

void Table::reset() {
  {
    OpenTables& open = open_tables();
    std::lock_guard lock(open.mu);
    std::erase_if(open.tables, [this](auto& e) { return e.first == this; });
  }
  index_.reset();
  memo_.reset();
  file_.reset();
  follow_.reset();
  path_.clear();
  header_.clear();
  fields_.clear();
  offsets_.clear();
  header_len_ = record_len_ = 0;
  reccount_ = 0;
  recno_ = 1;
  eof_ = true;
  found_ = false;
  record_.clear();
  rec_ = record_.data();
  record_dirty_ = false;
  unwritten_ = false;
  written_ = false;
  header_unwritten_ = false;
  pending_ = 0;
  memo_next_ = -1;
  memo_next_dirty_ = false;
  last_memo_ = {};
}

uint8_t Table::commit_counter(uint8_t on_disk, uint8_t pending) {
  uint8_t result = uint8_t(on_disk + pending);
  if (result <= pending) result = uint8_t(result + 2);
  return result;
}

void Table::bump_pending() {
  pending_ = pending_ == 255 ? 2 : pending_ + 1;
  written_ = true;
}

void Table::count_writes(uint32_t n) {
  if (n == 0 || !file_) return;
  stop_following();
  // As n bumps: up to 255, then round the cycle 2 .. 255.
  uint64_t p = uint64_t(pending_) + n;
  pending_ = p <= 255 ? int(p) : int(2 + (p - 256) % 254);
  written_ = true;
}

bool Table::check_open() const {
  if (file_) return true;
  raise(2001, "Workarea not in use");
  return false;
}

// ---------------------------------------------------------------- create, open

void Table::create(const std::string& name, std::vector<FieldDef> fields) {
  close();
  std::string path = with_default_ext(name, ".dbf");
  bool has_memo = false;
  size_t record_len = 1;
  for (FieldDef& f : fields) {
    f.name = upper(trim(ltrim(f.name))).substr(0, kMaxFieldName);
    f.type = char(std::toupper(static_cast<unsigned char>(f.type)));
    if (f.type == 'M') {
      f.len = kMemoWidth;
      f.dec = 0;
      has_memo = true;
    }
    if (f.len < 0) f.len = 0;
    if (f.dec < 0) f.dec = 0;
    // Only a character field carries its width in two descriptor bytes.
    if (f.type != 'C' && (f.len > 255 || f.dec > 255)) {
      raise(kErrCreate, "Create error", path + ": field " + f.name + " too wide");
      return;
    }
    record_len += size_t(f.len);
  }
  if (record_len >= 65536 || fields.size() > 2046) {
    raise(kErrCreate, "Create error", path + ": record too long");
    return;
  }
  std::string header(kHeaderSize + kDescriptorSize * fields.size() + 1, '\0');
  header[0] = char(has_memo ? kVersionMemo : kVersionPlain);
  stamp_date(header);
  put16(header, 8, uint16_t(header.size()));
  put16(header, 10, uint16_t(record_len));
  header[31] = 1;
  for (size_t i = 0; i < fields.size(); ++i) {
    size_t d = kHeaderSize + kDescriptorSize * i;
    const FieldDef& f = fields[i];
    std::memcpy(&header[d], f.name.data(), f.name.size());
    header[d + 11] = f.type;
    if (f.type == 'C') {
      header[d + 16] = char(f.len & 0xFF);
      header[d + 17] = char((f.len >> 8) & 0xFF);
    } else {
      header[d + 16] = char(f.len & 0xFF);
      header[d + 17] = char(f.dec & 0xFF);
    }
  }
  header.back() = char(kDescriptorEnd);

  if (open_elsewhere(path)) {
    raise(kErrCreate, "Create error", path + ": open in another work area");
    return;
  }
  // The memo file first: when it cannot be made, the table file is left
  // as it was rather than emptied into a table without its memo. Files made
  // here are removed again unless the table ends open (however the create
  // ends, an Abort at a report included): without its header a file is no
  // table.
  std::string mpath = memo_path(path);
  sys::TempFiles unfinished;
  std::unique_ptr<PagedFile> memo;
  if (has_memo) {
    memo = PagedFile::open(mpath, true);
    if (!memo) {
      raise(kErrCreate, "Create error", sys::reason(mpath));
      return;
    }
    unfinished.add(mpath);
    std::string first(4, '\0');
    put32(first, 0, 1);
    memo->write(0, first.data(), first.size());
  }
  auto file = PagedFile::open(path, true);
  if (!file) {
    raise(kErrCreate, "Create error", sys::reason(path));
    return;
  }
  unfinished.add(path);
  if (!has_memo) sys::unlink(mpath);  // a memo file of the replaced table would be orphaned
  file->write(0, header.data(), header.size());
  if (!file->flush() || (memo && !memo->flush())) return;
  unfinished.keep(path);
  unfinished.keep(mpath);

  path_ = path;
  attach(std::move(file));
  memo_ = std::move(memo);
  header_ = std::move(header);
  fields_ = std::move(fields);
  header_len_ = int(header_.size());
  record_len_ = int(record_len);
  offsets_.clear();
  int at = 1;
  for (const FieldDef& f : fields_) {
    offsets_.push_back(at);
    at += f.len;
  }
  reccount_ = 0;
  recno_ = 1;
  eof_ = true;
  blank_record();
}

void Table::open(const std::string& name, std::shared_ptr<TableFeed> follow) {
  close();
  std::string path = with_default_ext(name, ".dbf");
  if (open_elsewhere(path)) {
    raise(kErrOpen, "Open error", path + ": open in another work area");
    return;
  }
  auto file = PagedFile::open(path, false);
  if (!file) {
    raise(kErrOpen, "Open error", sys::reason(path));
    return;
  }
  std::string head(kHeaderSize, '\0');
  if (file->read(0, head.data(), head.size()) != head.size() ||
      !accepted_version(uint8_t(head[0]))) {
    report_corrupt(path, "not a table file");
    return;
  }
  int header_len = get16(head, 8);
  int record_len = get16(head, 10);
  uint32_t reccount = get32(head, 4);
  if (header_len < kHeaderSize + 1 || record_len < 1 ||
      uint64_t(header_len) > file->size()) {
    report_corrupt(path, "header lengths do not fit the file");
    return;
  }
  std::string header(header_len, '\0');
  file->read(0, header.data(), header.size());

  std::vector<FieldDef> fields;
  std::vector<int> offsets;
  int at = 1;
  for (size_t d = kHeaderSize; d + kDescriptorSize <= size_t(header_len); d += kDescriptorSize) {
    uint8_t first = uint8_t(header[d]);
    if (first == kDescriptorEnd || first == 0) break;
    FieldDef f;
    f.name.assign(&header[d], strnlen(&header[d], 11));
    f.type = header[d + 11];
    f.len = uint8_t(header[d + 16]);
    f.dec = uint8_t(header[d + 17]);
    if (f.type == 'C') {
      f.len += f.dec * 256;
      f.dec = 0;
    }
    offsets.push_back(at);
    at += f.len;
    fields.push_back(std::move(f));
  }
  if (at > record_len) {
    report_corrupt(path, "fields longer than the record");
    return;
  }
  // A table being written counts its rows only once its writer closes it;
  // until then the rows on disk are those the writer says are there.
  reccount = follow ? 0 : rows_there(path, reccount, file->size(), header_len, record_len);

  std::unique_ptr<PagedFile> memo;
  if (uint8_t(head[0]) & 0x80) {
    std::string mpath = memo_path(path);
    memo = PagedFile::open(mpath, false);
    if (!memo) raise(kErrOpen, "Open error", sys::reason(mpath));
  }

  path_ = path;
  attach(std::move(file));
  memo_ = std::move(memo);
  header_ = std::move(header);
  fields_ = std::move(fields);
  offsets_ = std::move(offsets);
  header_len_ = header_len;
  record_len_ = record_len;
  reccount_ = reccount;
  blank_record();
  eof_ = true;
  recno_ = reccount_ + 1;
  if (follow) {
    // Nothing after the header is read until the writer says it is there.
    file_->follow(uint64_t(header_len_));
    follow_ = std::move(follow);
  }
  go_top();
}

void Table::settle_header() {
  stamp_date(header_);
  put32(header_, 4, reccount_);
  header_[31] = char(commit_counter(uint8_t(header_[31]), uint8_t(pending_)));
  pending_ = 0;
}

void Table::write_header() {
  // A header settled by a reopen, with nothing written since, is written as
  // it stands: committing again would move the counter.
  if (written_ || !header_unwritten_) {
    settle_header();
  } else {
    put32(header_, 4, reccount_);
  }
  header_unwritten_ = false;
  file_->write_aside(0, header_.data(), kHeaderSize);
}

void Table::write_memo_header() {
  if (!memo_next_dirty_) return;
  std::string head(4, '\0');
  put32(head, 0, uint32_t(memo_next_));
  memo_->write(0, head.data(), head.size());
  memo_next_dirty_ = false;
}

// The rows go out before the header, and the header counts only the whole
// rows the file holds on disk: after a failed write (a full disk) it never
// promises rows that are not there. Every step is tried even after an
// Abort at an earlier one, and the slot ends closed either way.
void Table::close() {
  if (!file_) return;
  std::exception_ptr abort;
  closing_step(&abort, [&] { flush_record(); });
  closing_step(&abort, [&] { file_->flush(); });
  if (written_ || header_unwritten_) closing_step(&abort, [&] { commit_header(); });
  written_ = false;
  if (memo_) {
    closing_step(&abort, [&] {
      write_memo_header();
      memo_->close();
    });
  }
  if (index_) closing_step(&abort, [&] { index_->close(); });
  closing_step(&abort, [&] { file_->close(); });
  reset();
  if (abort) std::rethrow_exception(abort);
}

void Table::commit_header() {
  uint64_t on_disk = file_->disk_size();
  uint64_t whole = on_disk > uint64_t(header_len_) ? (on_disk - header_len_) / record_len_ : 0;
  reccount_ = uint32_t(std::min<uint64_t>(reccount_, whole));
  write_header();
  file_->flush();
}

// The close's steps up to the file's own close, then the state that open()
// reads back from the header just written.
void Table::reopen(const std::string& name) {
  if (file_) stop_following();
  if (!file_ || memo_ || index_ || with_default_ext(name, ".dbf") != path_) {
    close();
    open(name);
    return;
  }
  std::exception_ptr abort;
  closing_step(&abort, [&] { flush_record(); });
  if (abort) {
    closing_step(&abort, [&] { close(); });  // as close() ends: the slot closed
    std::rethrow_exception(abort);
  }
  if (written_) {
    settle_header();
    header_unwritten_ = true;
  }
  written_ = false;
  record_.assign(record_len_, ' ');
  eof_ = true;
  recno_ = reccount_ + 1;
  found_ = false;
  // On the first row, read beside the window: the appends that usually
  // follow keep it at the end of the file.
  if (reccount_ == 0) {
    go_top();
    return;
  }
  eof_ = false;
  recno_ = 1;
  rec_ = record_.data();
  size_t n = file_->read_aside(record_offset(1), record_.data(), record_.size());
  if (n < record_.size()) std::memset(record_.data() + n, ' ', record_.size() - n);
}

// ---------------------------------------------------------------- fields

// Compared in place, as upper(trim(name)) would compare: fields are named by
// name in every row a pass writes.
int Table::field_index(std::string_view name) const {
  const std::string_view want = trim_view(name);
  auto same = [&](const std::string& field) {
    if (field.size() != want.size()) return false;
    for (size_t k = 0; k < want.size(); ++k) {
      if (field[k] != upper_char(want[k])) return false;
    }
    return true;
  };
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (same(fields_[i].name)) return int(i);
  }
  return -1;
}

int Table::need(std::string_view name) const {
  int i = field_index(name);
  if (i < 0 && check_open()) raise(1003, "Variable does not exist", std::string(name));
  return i;
}

std::string_view Table::raw(int field) const {
  if (field < 0 || size_t(field) >= fields_.size()) return {};
  return std::string_view(rec_ + offsets_[field], size_t(fields_[field].len));
}

std::string Table::text(int field) const {
  if (field >= 0 && size_t(field) < fields_.size() && fields_[field].type == 'M') {
    return memo(field);
  }
  return std::string(raw(field));
}

double Table::number(int field) const { return val(raw(field)); }

std::string_view Table::raw_at(uint32_t recno, int field) {
  if (field < 0 || size_t(field) >= fields_.size() || !file_) return {};
  if (recno == recno_ && !eof_) return raw(field);  // it may hold unwritten changes
  peek_.assign(size_t(fields_[field].len), ' ');
  if (recno >= 1 && recno <= reccount_) {
    // The read may move the file's window: the current row must not be a
    // view into it.
    if (!eof_) own_record();
    file_->read(record_offset(recno) + uint64_t(offsets_[field]), peek_.data(), peek_.size());
  }
  return peek_;
}

int Table::scan_memo(uint64_t block, std::string* text) const {
  uint64_t off = block * kMemoBlockSize;
  char buf[kMemoBlockSize];
  for (int steps = 0; steps < kMemoMaxBlocks; off += kMemoBlockSize) {
    size_t n = memo_->read(off, buf, sizeof buf);
    if (n == 0) return steps;  // the file ended first
    ++steps;
    const void* end = std::memchr(buf, kMemoEnd, n);
    size_t len = end ? size_t(static_cast<const char*>(end) - buf) : n;
    if (text) text->append(buf, len);
    if (end || n < sizeof buf) return steps;
  }
  raise(kErrMemoTooLong, "memo content exceeds 65536 bytes", path_);
  return -1;
}

std::string Table::memo(int field) const {
  long long block = memo_block(raw(field));
  if (block <= 0 || !memo_) return {};
  std::string out;
  if (scan_memo(uint64_t(block), &out) < 0) return {};
  return out;
}

void Table::put_text(int field, std::string_view value, Cut cut) {
  if (!check_open() || field < 0 || size_t(field) >= fields_.size()) return;
  const FieldDef& f = fields_[field];
  if (f.type == 'M') return put_memo(field, value);
  if (f.type != 'C') {
    raise(33, "Data type error", f.name);
    return;
  }
  size_t w = size_t(f.len);
  std::string_view trimmed = value.size() > w ? trim_view(value) : value;
  if (trimmed.size() > w) {
    // A long value shows its first 20 characters, blanks and all; a short
    // one shows whole, without its trailing blanks.
    std::string shown(value.size() > 20 ? value.substr(0, 20) : trimmed);
    char detail[128];
    std::snprintf(detail, sizeof detail, "' trimmed lenght=%zu > C%zu.0 field", trimmed.size(), w);
    raise(kErrOverflow, "Character field overflow, loosing data;'" + shown + "..." + detail);
  }
  if (eof_) return;  // nothing to write at the end of the table
  size_t n = std::min(w, value.size());
  if (cut == Cut::kWholeCharacters && n == w) n = without_cut_character(value.substr(0, n));
  char* dst = own_record() + offsets_[field];
  std::memcpy(dst, value.data(), n);
  std::memset(dst + n, ' ', w - n);
  record_dirty_ = true;
}

void Table::put_number(int field, double value) {
  if (!check_open() || field < 0 || size_t(field) >= fields_.size()) return;
  const FieldDef& f = fields_[field];
  if (f.type != 'N') {
    raise(33, "Data type error", f.name);
    return;
  }
  int w = f.len, d = std::min(f.dec, 18);
  double scale = kPowersOfTen[d];
  double rounded = std::round(value * scale) / scale;  // halves away from zero
  if (rounded == 0) rounded = 0;                       // no "-0"
  char text[400];
  int len = d == 0 && std::fabs(rounded) < kExactWhole ? whole_number_text(text, w, (long long)rounded)
            : std::isfinite(rounded) && std::fabs(rounded) < 1e300
                ? std::snprintf(text, sizeof text, "%*.*f", w, d, rounded)
                : w + 1;
  std::string stored;
  if (len > w) {
    char detail[900];
    std::snprintf(detail, sizeof detail, "numeric field overflow in assign;%.*g = %.*g > N%d.%d field",
                  17, value, 17, rounded, w, d);
    if (std::isfinite(value) && std::fabs(value) < 1e300) {
      std::snprintf(detail, sizeof detail, "numeric field overflow in assign;%.*f = %.*f > N%d.%d field",
                    d + 2, value, d, rounded, w, d);
    }
    raise(kErrOverflow, "numeric field overflow in assign", detail);
    stored.assign(w, ' ');
  } else {
    stored.assign(text, len);
  }
  if (eof_) return;
  std::memcpy(own_record() + offsets_[field], stored.data(), w);
  record_dirty_ = true;
}

void Table::put_whole(int field, long long value) {
  if (file_ && field >= 0 && size_t(field) < fields_.size() && !eof_) {
    const FieldDef& f = fields_[field];
    if (f.type == 'N' && f.dec == 0 && std::llabs(value) < kExactWhole) {
      char text[32];
      if (f.len <= int(sizeof text) && whole_number_text(text, f.len, value) == f.len) {
        std::memcpy(own_record() + offsets_[field], text, size_t(f.len));
        record_dirty_ = true;
        return;
      }
    }
  }
  put_number(field, double(value));
}

void Table::put_memo(int field, std::string_view value) { put_memo_grown(field, value, 0); }

void Table::put_memo_grown(int field, std::string_view value, size_t kept) {
  if (!check_open() || field < 0 || size_t(field) >= fields_.size() || eof_) return;
  char* dst = own_record() + offsets_[field];
  long long b0 = memo_block(std::string_view(dst, kMemoWidth));
  // The kept bytes stand in the file already, as the last memo write left
  // them, when that write went to this field's block; else none are known.
  if (b0 <= 0 || uint64_t(b0) != last_memo_.block) kept = 0;
  kept = std::min<uint64_t>({kept, value.size(), last_memo_.len});
  // A memo holds no zero byte: the text ends at its first one. The kept
  // bytes hold none, as they were written.
  std::string_view text = value.substr(0, value.find('\0', kept));
  if (blank_or_tabs(text) && b0 < 0) return;  // writes nothing, changes nothing
  if (!memo_) {
    raise(kErrWrite, "Write error", path_ + ": no memo file");
    return;
  }
  size_t len = text.size();
  if (len == 0 && b0 == 0) {
    std::memcpy(dst, right_aligned(0, kMemoWidth).data(), kMemoWidth);
    record_dirty_ = true;
    return;
  }
  // The old memo's capacity: the whole blocks up to its terminator.
  uint64_t capacity = 0;
  if (b0 > 0) {
    int blocks = uint64_t(b0) == last_memo_.block ? last_memo_.blocks : scan_memo(uint64_t(b0), nullptr);
    capacity = uint64_t(std::max(0, blocks)) * kMemoBlockSize;
  }
  uint64_t block;
  if (len + 1 <= capacity) {
    block = uint64_t(b0);
  } else {
    if (memo_next_ < 0) {
      char head[4] = {0, 0, 0, 0};
      memo_->read(0, head, 4);
      memo_next_ = get32(std::string(head, 4), 0);
    }
    block = memo_next_ == 0 ? 1 : uint64_t(memo_next_);
    uint64_t next = block + len / kMemoBlockSize + 1;
    if (next > 0xFFFFFFFFu) {
      raise(kErrWrite, "Write error", path_ + ": memo file full");
      return;
    }
    // Block 0 is written back when the table is closed: rewriting it here
    // would pull the file's window away from the memo being built.
    memo_next_ = int64_t(next);
    memo_next_dirty_ = true;
  }
  uint64_t off = block * kMemoBlockSize;
  // Written again in the same place, only what follows the kept bytes.
  const size_t from = block == uint64_t(b0) ? size_t(kept) : 0;
  memo_->write(off + from, text.data() + from, len - from);
  char end = char(kMemoEnd);
  memo_->write(off + len, &end, 1);
  // What a scan from this block would find, while no other memo write
  // follows: a text that grows line by line is not read back every time.
  size_t stop = last_memo_.stop < kept ? size_t(last_memo_.stop)
                                        : std::min(len, text.find(char(kMemoEnd), kept));
  uint64_t blocks = stop / kMemoBlockSize + 1;
  last_memo_ = blocks <= uint64_t(kMemoMaxBlocks) ? LastMemo{block, int(blocks), len, stop} : LastMemo{};
  std::memcpy(dst, right_aligned(static_cast<long long>(block), kMemoWidth).data(), kMemoWidth);
  record_dirty_ = true;
}

void Table::put(std::string_view name, std::string_view value) {
  int f = need(name);
  if (f >= 0) put_text(f, value);
}

void Table::put(std::string_view name, double value) {
  int f = need(name);
  if (f >= 0) put_number(f, value);
}

// ---------------------------------------------------------------- records

char* Table::own_record() {
  stop_following();
  if (rec_ != record_.data()) {
    std::memcpy(record_.data(), rec_, record_.size());
    rec_ = record_.data();
  }
  return record_.data();
}

void Table::blank_record() {
  record_.assign(size_t(record_len_), ' ');
  rec_ = record_.data();
}

// A row that the file already holds as it stands is counted, not written:
// the file's bytes are the same either way, and a sweep that stores values
// back unchanged does not rewrite the whole file.
void Table::flush_record() {
  if (eof_ || !(record_dirty_ || unwritten_)) return;
  const bool counted = record_dirty_;
  record_dirty_ = false;
  const uint64_t off = record_offset(recno_);
  const char* on_file = unwritten_ ? nullptr : file_->view(off, record_.size());
  unwritten_ = false;
  if (on_file == nullptr || std::memcmp(on_file, rec_, record_.size()) != 0) {
    file_->write(off, rec_, record_.size());
  }
  if (counted) bump_pending();
}

// The row is read in place in the file's window; it is copied only when the
// program changes it.
void Table::load_record(uint32_t recno) {
  if (!eof_ && recno == recno_) return;  // staying on the row does not leave it
  flush_record();
  if (recno > reccount_ && follow_) follow_rows(recno);
  if (recno < 1 || recno > reccount_) {
    eof_ = true;
    recno_ = reccount_ + 1;
    blank_record();
    return;
  }
  eof_ = false;
  const bool forward = recno == recno_ + 1;
  recno_ = recno;
  if (const char* row = file_->view(record_offset(recno), record_.size())) {
    rec_ = row;
    // A row read for the first time costs a wait on memory; moving forward
    // row by row, the wait for the rows a few pages on starts now.
    if (forward) file_->prefetch(record_offset(recno) + kPrefetchAhead);
    return;
  }
  size_t n = file_->read(record_offset(recno), record_.data(), record_.size());
  if (n < record_.size()) std::memset(record_.data() + n, ' ', record_.size() - n);
  rec_ = record_.data();
}

void Table::feed_rows(std::shared_ptr<TableFeed> feed) {
  if (!file_ || !feed) return;
  flush_record();
  // The reader opens the file as it stands on disk.
  if (!file_->flush()) return;
  file_->feed_to(feed);
  feed->appending(file_->size());
}

// The reader waits for a window of rows beyond the one it wants, so that
// its file loads whole windows rather than each few rows as they come.
void Table::follow_rows(uint32_t recno) {
  bool closed = false;
  const uint64_t held = follow_->await(record_offset(recno) + uint64_t(record_len_) + PagedFile::window_size(), &closed);
  if (closed) {
    end_following();
    return;
  }
  if (held > uint64_t(header_len_)) {
    reccount_ = uint32_t(std::max<uint64_t>(reccount_, (held - uint64_t(header_len_)) / uint64_t(record_len_)));
  }
  file_->grew(held);
}

void Table::follow_to_close() {
  bool closed = false;
  while (!closed) follow_->await(UINT64_MAX, &closed);
  end_following();
}

void Table::end_following() {
  follow_.reset();
  if (!eof_) own_record();  // the current row is a view into the window
  file_->forget_window();
  file_->grew(file_->disk_size());
  std::string head(kHeaderSize, '\0');
  if (file_->read_aside(0, head.data(), head.size()) != head.size()) return;
  header_.replace(0, head.size(), head);
  reccount_ = rows_there(path_, get32(head, 4), file_->size(), header_len_, record_len_);
}

void Table::go_top() {
  if (!check_open()) return;
  if (index_) {
    slot_ = 0;
    load_record(slot_ < index_->size() ? index_->recno_at(slot_) : 0);
  } else {
    load_record(1);
  }
}

void Table::go_to(uint32_t recno) {
  if (!check_open()) return;
  load_record(recno);
  if (index_) slot_ = eof_ ? index_->size() : index_->slot_of(recno, std::string_view(rec_, record_.size()));
}

void Table::skip() {
  if (!check_open() || eof_) return;
  if (index_) {
    if (slot_ < index_->size()) ++slot_;
    load_record(slot_ < index_->size() ? index_->recno_at(slot_) : 0);
  } else {
    load_record(recno_ + 1);
  }
}

void Table::locate(const std::function<bool(const Table&)>& cond) {
  found_ = false;
  if (!check_open()) return;
  go_top();
  while (!eof_) {
    if (cond(*this)) {
      found_ = true;
      return;
    }
    skip();
  }
}

void Table::seek(std::string_view key) {
  found_ = false;
  if (!check_open()) return;
  if (!index_) {
    raise(1201, "Seek without an index", path_);
    return;
  }
  slot_ = index_->seek(key);
  found_ = slot_ < index_->size();
  load_record(found_ ? index_->recno_at(slot_) : 0);
}

void Table::append() {
  if (!check_open()) return;
  stop_following();
  uint64_t limit = record_limit();
  if (reccount_ >= limit) {
    char text[96];
    std::snprintf(text, sizeof text, "Limit of %.0f database records below 2GB exceeded", double(limit));
    raise(kErrRecordLimit, text, path_);
    // Refused: stand at the end, so that the values meant for the new row
    // fall nowhere instead of overwriting the row that was current.
    load_record(0);
    if (index_) slot_ = index_->size();
    return;
  }
  flush_record();
  ++reccount_;
  recno_ = reccount_;
  eof_ = false;
  blank_record();
  unwritten_ = true;  // counted now, written once when the program leaves it
  bump_pending();
  if (index_) slot_ = index_->size();  // new rows are not in the index
}

uint64_t Table::record_limit() const {
  return (kFileLimit - kFileLimitSlack - uint64_t(header_len_)) / uint64_t(record_len_);
}

Table::RowRoom Table::room_to_append(size_t n) {
  if (!check_open()) return {};
  stop_following();
  const size_t len = size_t(record_len_);
  const uint64_t room = record_limit() > reccount_ ? record_limit() - reccount_ : 0;
  const size_t fits = size_t(std::min<uint64_t>({n, room, PagedFile::max_in_place() / len}));
  if (fits == 0) return {};
  flush_record();
  return {file_->room(record_offset(reccount_ + 1), fits * len), fits};
}

void Table::append_built(size_t count) {
  if (count == 0 || !file_) return;
  const size_t len = size_t(record_len_);
  const uint64_t first = record_offset(reccount_ + 1);
  file_->wrote(first, count * len);
  reccount_ += uint32_t(count);
  count_writes(uint32_t(2 * count));
  recno_ = reccount_;
  eof_ = false;
  record_.resize(len);
  file_->read(record_offset(recno_), record_.data(), len);
  rec_ = record_.data();
  if (index_) slot_ = index_->size();  // new rows are not in the index
}

void Table::mark_deleted() {
  if (!check_open() || eof_) return;
  own_record()[0] = '*';
  record_dirty_ = false;
  unwritten_ = false;
  file_->write(record_offset(recno_), record_.data(), record_.size());
  bump_pending();
}

bool Table::deleted() const { return !eof_ && !record_.empty() && rec_[0] == '*'; }

void Table::for_each(const std::function<void(Table&)>& fn) {
  if (!check_open()) return;
  stop_following();
  for (uint32_t r = 1; r <= reccount_ && file_; ++r) {
    load_record(r);
    fn(*this);
  }
  if (file_) load_record(0);
  if (index_) slot_ = index_->size();
}

// The new table and memo file are written beside the old ones and then
// take their places together: when either cannot, the old pair stays. The
// new files never outlive the pack, however it ends.
void Table::pack() {
  if (!check_open()) return;
  stop_following();
  if (reccount_ == 0) return;
  flush_record();
  own_record();  // the sweep below moves the file's window
  if (!file_->flush()) return;
  if (pack_in_place()) return;
  sys::TempFiles scratch;
  const std::string tmp = scratch.add(path_ + ".pack");
  const std::string mtmp = scratch.add(tmp + ".dbt");
  const std::string old = scratch.add(path_ + ".old");
  auto out = PagedFile::open(tmp, true);
  if (!out) {
    raise(kErrCreate, "Create error", sys::reason(tmp));
    return;
  }
  std::unique_ptr<PagedFile> mout;
  if (memo_) {
    mout = PagedFile::open(mtmp, true);
    if (!mout) {
      raise(kErrCreate, "Create error", sys::reason(mtmp));
      return;
    }
  }
  std::string header = header_;
  uint32_t next_block = 1;
  uint32_t kept = 0;
  std::string rec(record_len_, ' ');
  for (uint32_t r = 1; r <= reccount_; ++r) {
    size_t n = file_->read(record_offset(r), rec.data(), rec.size());
    if (n < rec.size()) std::memset(rec.data() + n, ' ', rec.size() - n);
    if (rec[0] == '*') continue;
    if (mout) {
      // Memos move with their rows, packed one after the other.
      for (size_t f = 0; f < fields_.size(); ++f) {
        if (fields_[f].type != 'M') continue;
        char* field = rec.data() + offsets_[f];
        long long block = memo_block(std::string_view(field, kMemoWidth));
        if (block <= 0) continue;
        std::string text;
        if (scan_memo(uint64_t(block), &text) < 0) text.clear();
        mout->write(uint64_t(next_block) * kMemoBlockSize, text.data(), text.size());
        char end = char(kMemoEnd);
        mout->write(uint64_t(next_block) * kMemoBlockSize + text.size(), &end, 1);
        std::memcpy(field, right_aligned(next_block, kMemoWidth).data(), kMemoWidth);
        next_block += uint32_t(text.size() / kMemoBlockSize + 1);
      }
    }
    ++kept;
    out->write(uint64_t(header_len_) + uint64_t(kept - 1) * record_len_, rec.data(), rec.size());
  }
  stamp_date(header);
  put32(header, 4, kept);
  header[31] = 1;
  out->write(0, header.data(), header.size());
  if (mout) {
    std::string nh(4, '\0');
    put32(nh, 0, next_block);
    mout->write(0, nh.data(), 4);
  }
  bool ok = out->close();
  ok = (!mout || mout->close()) && ok;
  out.reset();
  mout.reset();
  if (!ok) return;

  // The old table steps aside first, so that a failure after it can put
  // it back and the table never meets a memo file of the other pair.
  std::string mpath = memo_path(path_);
  if (sys::rename(path_, old) != 0) {
    raise(kErrWrite, "Write error", sys::reason(path_));
    return;
  }
  if (sys::rename(tmp, path_) != 0 || (memo_ && sys::rename(mtmp, mpath) != 0)) {
    int err = errno;
    if (sys::rename_back(old, path_) != 0) scratch.keep(old);  // never remove the only copy
    raise(kErrWrite, "Write error", sys::reason(path_, err));
    return;
  }
  std::unique_ptr<PagedFile> file = PagedFile::open(path_, false);
  int file_err = errno;
  std::unique_ptr<PagedFile> memo = memo_ ? PagedFile::open(mpath, false) : nullptr;
  int memo_err = errno;
  // The old files were replaced on disk: their windows hold nothing to
  // keep. Closed here, so that an Abort at a failed close ends the run
  // rather than being lost in a destructor.
  file_->discard();
  if (memo_) memo_->discard();
  std::exception_ptr abort;
  closing_step(&abort, [&] { file_->close(); });
  if (memo_) closing_step(&abort, [&] { memo_->close(); });
  if (abort) {
    reset();
    std::rethrow_exception(abort);
  }
  if (!file) {
    reset();
    raise(kErrOpen, "Open error", sys::reason(path_, file_err));
    return;
  }
  attach(std::move(file));
  if (memo_ && !memo) raise(kErrOpen, "Open error", sys::reason(mpath, memo_err));
  memo_ = std::move(memo);
  header_ = std::move(header);
  reccount_ = kept;
  last_memo_ = {};
  memo_next_ = -1;
  memo_next_dirty_ = false;
  after_pack();
}

// The header on disk is the table's, nothing is pending, the indexes are
// built over the rows kept, and the table stands on its first row.
void Table::after_pack() {
  pending_ = 0;
  written_ = false;
  header_unwritten_ = false;
  record_dirty_ = false;
  eof_ = true;
  if (index_) {
    if (!index_->build(*this)) raise(kErrCreate, "Create error", index_->error());
  }
  go_top();
}

// Nothing to remove and no memo file to compact: the copy would hold the
// same rows, so only its header is written, over the old one.
bool Table::pack_in_place() {
  if (memo_ || file_->size() != record_offset(reccount_ + 1)) return false;
  for (uint32_t r = 1; r <= reccount_; ++r) {
    char flag = ' ';
    if (file_->read(record_offset(r), &flag, 1) != 1 || flag == '*') return false;
  }
  std::string header = header_;
  stamp_date(header);
  put32(header, 4, reccount_);
  header[31] = 1;
  file_->write_aside(0, header.data(), header.size());
  header_ = std::move(header);
  after_pack();
  return true;
}

void Table::drop_last_append() {
  if (!file_ || eof_ || !unwritten_ || recno_ != reccount_) return;
  unwritten_ = false;
  record_dirty_ = false;
  --reccount_;
  load_record(0);
  if (index_) slot_ = index_->size();
}

void Table::zap() {
  for_each([](Table& t) { t.mark_deleted(); });
  pack();
}

// ---------------------------------------------------------------- indexes

std::unique_ptr<Index> Table::new_index(const std::string& name, std::string_view key_expr) const {
  std::string dir;
  size_t slash = path_.find_last_of('/');
  if (slash != std::string::npos) dir = path_.substr(0, slash + 1);
  return std::make_unique<Index>(*this, dir + with_default_ext(name, ".idx"), key_expr);
}

void Table::create_index(const std::string& name, std::string_view key_expr,
                         const std::function<void(uint32_t recno, std::string_view row)>& each_row) {
  if (!check_open()) return;
  stop_following();
  auto index = new_index(name, key_expr);
  if (!index->valid()) {
    raise(1003, "Variable does not exist", std::string(key_expr));
    return;
  }
  flush_record();
  own_record();  // the build reads every row through the file's window
  clear_indexes();
  if (!index->build(*this, each_row)) raise(kErrCreate, "Create error", index->error());
  index_ = std::move(index);
  go_top();
}

void Table::create_indexes(const std::vector<IndexRequest>& requests) {
  struct Build {
    std::unique_ptr<Index> index;
    bool built = false;
    std::vector<Report> reports;
    std::exception_ptr failure;
  };
  std::vector<Build> builds(requests.size());
  for (const IndexRequest& r : requests) {
    if (r.table->file_) r.table->stop_following();
  }
  // Only tables that can report nothing before their build (open, nothing
  // to write back, no index to close, a key naming a field), each asked for
  // once, are built at once; otherwise each goes in turn, as asked.
  bool at_once = requests.size() > 1;
  for (size_t i = 0; at_once && i < requests.size(); ++i) {
    const Table& t = *requests[i].table;
    at_once = t.file_ && !t.index_ && !t.record_dirty_ && !t.unwritten_ &&
              std::none_of(requests.begin(), requests.begin() + long(i),
                           [&](const IndexRequest& r) { return r.table == &t; });
    if (at_once) builds[i].index = t.new_index(requests[i].name, requests[i].key_expr);
    at_once = at_once && builds[i].index->valid();
    if (at_once) builds[i].index->share_memory(requests.size());
  }
  if (!at_once) {
    for (const IndexRequest& r : requests) r.table->create_index(r.name, r.key_expr, r.each_row);
    return;
  }
  // A helper stops at an Abort as the thread that asked for the builds does.
  const bool stop_at_abort = sys::StopAtAbort::active();
  auto build = [&](size_t i) {
    std::optional<sys::StopAtAbort> stop;
    if (stop_at_abort) stop.emplace();
    ReportKeeper keep(builds[i].reports);
    try {
      builds[i].built = builds[i].index->build(*requests[i].table, requests[i].each_row);
    } catch (...) {
      builds[i].failure = std::current_exception();
    }
  };
  for (const IndexRequest& r : requests) r.table->own_record();  // the builds move the windows
  {
    // A build whose thread cannot be started is made here instead.
    std::vector<std::jthread> helpers;
    std::vector<size_t> here = {0};
    for (size_t i = 1; i < requests.size(); ++i) {
      try {
        helpers.emplace_back(build, i);
      } catch (const std::system_error&) {
        here.push_back(i);
      }
    }
    for (size_t i : here) build(i);
  }
  // What create_index does after its build, table by table.
  for (size_t i = 0; i < requests.size(); ++i) {
    Build& b = builds[i];
    Table& t = *requests[i].table;
    for (const Report& report : b.reports) raise(report);
    if (b.failure) std::rethrow_exception(b.failure);
    if (!b.built) raise(kErrCreate, "Create error", b.index->error());
    t.index_ = std::move(b.index);
    t.go_top();
  }
}

void Table::clear_indexes() {
  // Closed as a step of its own, so that a failed close is reported where an
  // Abort can end the run.
  if (index_) index_->close();
  index_.reset();
}

}  // namespace rt
