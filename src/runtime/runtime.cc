#include "runtime/runtime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "runtime/error.h"
#include "runtime/file_feed.h"
#include "runtime/lowfile.h"
#include "runtime/sysfile.h"
#include "runtime/table_feed.h"
#include "runtime/text.h"

namespace rt {
namespace {

// Text import: a line is read into a buffer of the record length, 2 bytes a
// field and 1024 more; one read takes at most one byte less than that.
constexpr size_t kSdfExtra = 1024;

// The largest length or decimal count a structure table may give: a record
// is at most 65535 bytes long.
constexpr double kMaxFieldNumber = 65535;

// Rows the import builds itself are appended in batches of about this size.
constexpr size_t kSdfBatchBytes = 1 << 20;

// The text import's lines: a line ends at an LF; one read takes at most the
// record length, 2 bytes a field and 1023 more, and the rest of a longer
// line is the next line. CR, LF and byte 26 are removed from a line's end.
class SdfLines {
 public:
  SdfLines() = default;
  SdfLines(const SdfLines&) = delete;
  SdfLines& operator=(const SdfLines&) = delete;
  ~SdfLines() {
    if (fd_ >= 0) sys::close(fd_);  // only on the way out of an Abort
  }

  // Opens name (".txt" added without an extension) for the table's import;
  // reports and returns false when the table is closed or the file cannot
  // be opened.
  bool open(const Table& t, const std::string& name, const Runtime& rt) {
    if (!t.is_open()) {
      raise(2001, "Workarea not in use");
      return false;
    }
    path_ = with_default_ext(name, ".txt");
    feed_ = rt.feed_of(path_);
    if (feed_) feed_->await_created();
    fd_ = sys::open(path_, O_RDONLY);
    if (fd_ < 0) {
      raise(kErrOpen, "Open error", sys::reason(path_));
      return false;
    }
    max_read_ = size_t(t.record_length()) + 2 * t.fields().size() + kSdfExtra - 1;
    buf_.resize(kReadSize);
    return true;
  }

  // The next line, valid until the next call; false at the end of the file.
  bool next(std::string_view& line) {
    if (pos_ < end_) {
      // Most lines lie whole in the buffer: no copy.
      size_t take = std::min(end_ - pos_, max_read_);
      const char* start = buf_.data() + pos_;
      const void* lf = std::memchr(start, '\n', take);
      if (lf || take == max_read_) {
        if (lf) take = size_t(static_cast<const char*>(lf) - start) + 1;
        pos_ += take;
        line = without_end(std::string_view(start, take));
        return true;
      }
    }
    line_.clear();
    bool got = false;
    while (line_.size() < max_read_) {
      if (pos_ == end_) {
        if (at_eof_) break;
        ssize_t n = fill();
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          at_eof_ = true;
          if (n < 0) failed_ = errno;
          break;
        }
        pos_ = 0;
        end_ = size_t(n);
      }
      size_t take = std::min(end_ - pos_, max_read_ - line_.size());
      const char* start = buf_.data() + pos_;
      const void* lf = std::memchr(start, '\n', take);
      if (lf) take = size_t(static_cast<const char*>(lf) - start) + 1;
      line_.append(start, take);
      pos_ += take;
      got = true;
      if (lf) break;
    }
    line = without_end(line_);
    return got;
  }

  // Closes the file; a failed read or close is reported.
  void close() {
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && sys::close(fd) != 0 && failed_ == 0) {
      raise(kErrRead, "Close error", sys::reason(path_));
      return;
    }
    if (failed_ != 0) raise(kErrRead, "Read error", sys::reason(path_, failed_));
  }

 private:
  // The next bytes into buf_: from the feed while it has them, then from
  // the file where the feed left off (or from its start without a feed).
  ssize_t fill() {
    if (feed_) {
      bool from_file = false;
      if (feed_->take(piece_, &from_file, &file_at_)) {
        buf_.swap(piece_);
        return ssize_t(buf_.size());
      }
      feed_ = nullptr;
      buf_.resize(kReadSize);
      if (!from_file) return 0;
      reading_at_ = true;
    }
    if (!reading_at_) return sys::read(fd_, buf_.data(), buf_.size());
    const ssize_t n = sys::pread(fd_, buf_.data(), buf_.size(), file_at_);
    if (n > 0) file_at_ += uint64_t(n);
    return n;
  }

  static std::string_view without_end(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == 0x1A)) s.remove_suffix(1);
    return s;
  }

  static constexpr size_t kReadSize = 1 << 20;
  int fd_ = -1;
  std::string path_;
  FileFeed* feed_ = nullptr;  // the file's bytes as its writer gives them
  std::vector<char> piece_;
  bool reading_at_ = false;   // the file is read from file_at_ on
  uint64_t file_at_ = 0;
  size_t max_read_ = 0;
  std::vector<char> buf_;
  size_t pos_ = 0, end_ = 0;
  bool at_eof_ = false;
  int failed_ = 0;  // errno of a failed read
  std::string line_;
};

// A structure table: one row per field definition.
std::vector<FieldDef> structure_fields() {
  return {{"FIELD_NAME", 'C', 10, 0}, {"FIELD_TYPE", 'C', 1, 0}, {"FIELD_LEN", 'N', 3, 0}, {"FIELD_DEC", 'N', 4, 0}};
}

}  // namespace

void Runtime::select(int area) {
  if (area < 1 || area > kWorkAreas) {
    raise(2002, "Work area out of range", std::to_string(area));
    return;
  }
  current_ = area;
}

std::shared_ptr<TableFeed> Runtime::feed_for(const TableFeeds& feeds, const std::string& name) {
  const std::string path = with_default_ext(name, ".dbf");
  for (const auto& [p, feed] : feeds) {
    if (p == path) return feed;
  }
  return nullptr;
}

// A table followed is opened once its writer appends to it, and then read
// as the rows reach the file; or once the writer has closed it.
void Runtime::use(const std::string& name) {
  std::shared_ptr<TableFeed> follow = feed_for(followed_tables_, name);
  if (follow && !follow->await_appending()) follow = nullptr;
  cur().open(name, std::move(follow));
}

void Runtime::feed_table(const std::string& name, std::shared_ptr<TableFeed> feed) {
  fed_tables_.emplace_back(with_default_ext(name, ".dbf"), std::move(feed));
}

std::shared_ptr<TableFeed> Runtime::table_feed(const std::string& name) const {
  return feed_for(fed_tables_, name);
}

void Runtime::follow_table(const std::string& name, std::shared_ptr<TableFeed> feed) {
  followed_tables_.emplace_back(with_default_ext(name, ".dbf"), std::move(feed));
}

void Runtime::create_structure_table(const std::string& name) {
  cur().create(name, structure_fields());
}

void Runtime::create_from(const std::string& name, const std::string& from) {
  cur().close();  // the structure table may stand here with unwritten rows
  // ... or in another area: close it there too, so that every row is read
  // and the structure table ends closed.
  const std::string from_path = with_default_ext(from, ".dbf");
  struct stat want;
  if (::stat(from_path.c_str(), &want) == 0) {
    for (Table& t : areas_) {
      struct stat st;
      if (t.is_open() && ::stat(t.path().c_str(), &st) == 0 && st.st_dev == want.st_dev &&
          st.st_ino == want.st_ino) {
        t.close();
      }
    }
  }
  Table source;
  source.open(from);
  if (!source.is_open()) return;
  int f_name = source.field_index("field_name");
  int f_type = source.field_index("field_type");
  int f_len = source.field_index("field_len");
  int f_dec = source.field_index("field_dec");
  if (f_name < 0 || f_type < 0 || f_len < 0 || f_dec < 0) {
    raise(kErrCreate, "Create error", from + ": not a structure table");
    return;
  }
  std::vector<FieldDef> fields;
  for (source.go_top(); !source.eof(); source.skip()) {
    FieldDef f;
    f.name = source.text(f_name);
    std::string type = source.text(f_type);
    f.type = type.empty() ? ' ' : type[0];
    // Checked before conversion: a length such as 9e9 is no int. Neither
    // number can make a field wider than a record may be.
    const double len_value = source.number(f_len);
    const double dec_value = source.number(f_dec);
    if (!(len_value >= 0 && len_value <= kMaxFieldNumber) || !(dec_value >= 0 && dec_value <= kMaxFieldNumber)) {
      const std::string detail = with_default_ext(name, ".dbf") + ": field " + trim(f.name) + " has length " +
                                 trim(ltrim(source.text(f_len))) + " and decimals " + trim(ltrim(source.text(f_dec)));
      source.close();
      raise(kErrCreate, "Create error", detail);
      return;
    }
    int len = int(len_value);
    int dec = int(dec_value);
    if (f.type == 'c' || f.type == 'C') {
      f.len = len + 256 * dec;
    } else {
      f.len = len;
      f.dec = dec;
    }
    fields.push_back(std::move(f));
  }
  source.close();
  cur().create(name, std::move(fields));
}

void Runtime::copy_structure(const std::string& name) {
  if (!cur().is_open()) {
    raise(2001, "Workarea not in use");
    return;
  }
  Table copy;
  copy.create(name, cur().fields());
  copy.close();
}

void Runtime::copy_structure_extended(const std::string& name) {
  if (!cur().is_open()) {
    raise(2001, "Workarea not in use");
    return;
  }
  std::vector<FieldDef> fields = cur().fields();
  Table out;
  out.create(name, structure_fields());
  for (const FieldDef& f : fields) {
    out.append();
    out.put("field_name", f.name);
    out.put("field_type", std::string(1, f.type));
    out.put("field_len", double(f.type == 'C' ? f.len % 256 : f.len));
    out.put("field_dec", double(f.type == 'C' ? f.len / 256 : f.dec));
  }
  out.close();
}

void Runtime::append_sdf(const std::string& name) {
  Table& t = cur();
  SdfLines lines;
  if (!lines.open(t, name, *this)) return;
  const auto& fields = t.fields();
  const size_t width = size_t(t.record_length()) - 1;
  std::string padded;
  std::string_view line;
  while (lines.next(line)) {
    padded.assign(line.substr(0, width));
    padded.resize(width, ' ');
    const uint32_t before = t.reccount();
    t.append();
    // A refused append (the record limit, after Ignore) ends the import: the
    // line must not overwrite the row that stands current.
    if (t.reccount() == before) break;
    size_t at = 0;
    for (size_t f = 0; f < fields.size(); ++f) {
      std::string_view part = std::string_view(padded).substr(at, fields[f].len);
      at += fields[f].len;
      if (fields[f].type == 'N') {
        t.put_number(int(f), val(part));
      } else {
        t.put_text(int(f), part, Cut::kBytes);
      }
    }
  }
  lines.close();
}

void Runtime::append_sdf_rows(const std::string& name, const SdfRow& make_row) {
  Table& t = cur();
  SdfLines lines;
  if (!lines.open(t, name, *this)) return;
  const size_t len = size_t(t.record_length());
  const size_t batch = std::max<size_t>(1, kSdfBatchBytes / len);
  std::string_view line;
  bool more = lines.next(line);
  // The rows are built where the table's file window holds them.
  while (more) {
    const Table::RowRoom room = t.room_to_append(batch);
    if (room.count == 0) {
      t.append();  // refused at the record limit, reported as a single append
      break;
    }
    size_t n = 0;
    for (; more && n < room.count; ++n, more = lines.next(line)) {
      char* row = room.rows + n * len;
      std::memset(row, ' ', len);
      make_row(line, row + 1);
    }
    t.append_built(n);
  }
  lines.close();
}

void Runtime::feed_file(const std::string& name, std::shared_ptr<FileFeed> feed) {
  feed_name_ = name;
  feed_ = std::move(feed);
}

FileFeed* Runtime::feed_of(const std::string& name) const {
  return feed_ && name == feed_name_ ? feed_.get() : nullptr;
}

void Runtime::close_all() {
  for (Table& t : areas_) t.close();
  current_ = 1;
}

void Runtime::qout(std::string_view text) {
  if (console_on_ && console_) console_->line(text);
  channels_.printer.line(text);
  channels_.alternate.line(text);
}

void Runtime::clear_work_state() {
  close_all();
  clear_globals();
  channels_.alternate.set_on(false);
  channels_.alternate.set_file("");
}

void Runtime::clear_globals() {
  // The procedures keep their working values in their own scopes; nothing
  // of theirs survives a procedure, so there is nothing more to drop here.
}

void Runtime::clear_screen() {
  if (console_) console_->clear();
}

}  // namespace rt
