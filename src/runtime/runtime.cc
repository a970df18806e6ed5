#include "runtime/runtime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/error.h"
#include "runtime/lowfile.h"
#include "runtime/text.h"

namespace rt {
namespace {

// Text import: a line is read into a buffer of the record length, 2 bytes a
// field and 1024 more; one read takes at most one byte less than that.
constexpr size_t kSdfExtra = 1024;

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

void Runtime::use(const std::string& name) { cur().open(name); }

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
    int len = int(source.number(f_len));
    int dec = int(source.number(f_dec));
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
  if (!t.is_open()) {
    raise(2001, "Workarea not in use");
    return;
  }
  std::string path = with_default_ext(name, ".txt");
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    raise(kErrOpen, "Open error", path + ": " + std::strerror(errno));
    return;
  }
  const auto& fields = t.fields();
  const size_t width = size_t(t.record_length()) - 1;
  const size_t max_read = size_t(t.record_length()) + 2 * fields.size() + kSdfExtra - 1;
  std::vector<char> buf(1 << 20);
  size_t pos = 0, end = 0;
  bool at_eof = false, failed = false;
  std::string line, padded;
  for (;;) {
    // One line: up to an LF, at most max_read bytes.
    line.clear();
    bool got = false;
    while (line.size() < max_read) {
      if (pos == end) {
        if (at_eof) break;
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          at_eof = true;
          failed = n < 0;
          break;
        }
        pos = 0;
        end = size_t(n);
      }
      size_t take = std::min(end - pos, max_read - line.size());
      const char* start = buf.data() + pos;
      const void* lf = std::memchr(start, '\n', take);
      if (lf) take = size_t(static_cast<const char*>(lf) - start) + 1;
      line.append(start, take);
      pos += take;
      got = true;
      if (lf) break;
    }
    if (!got) break;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == 0x1A)) {
      line.pop_back();
    }
    padded.assign(line, 0, std::min(line.size(), width));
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
  ::close(fd);
  if (failed) raise(kErrRead, "Read error", path);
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
