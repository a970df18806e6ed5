// Files written through rt::PagedFile while each window the program leaves
// is written out by another thread: what every read returns, the reports of
// failed writes and the files left are those of the same work with each
// window written as the program leaves it.
//
// The disk is made slow for that thread: its writes go out in small chunks,
// so that a window is still being written while the program reads, writes
// and moves on, and whatever must wait for that write and does not reads
// or leaves stale bytes. (The fault hook is asked under a lock the program
// needs too, so it never sleeps: the program would only wait longer.)
#include <errno.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "runtime/error.h"
#include "runtime/paged_file.h"
#include "runtime/sysfile.h"
#include "runtime/table.h"
#include "table_fixture.h"
#include "watchdog.h"

namespace {

using namespace tabletest;
using std::string;

constexpr uint64_t kWindow = rt::PagedFile::window_size();
constexpr size_t kRow = 214;  // a line table's row: an odd size, rows straddle windows
constexpr size_t kHeader = 32;

// Row i: no zero byte, so that a zero in the file is a byte never written.
string row(uint64_t i, size_t n = kRow) {
  static const string letters = [] {
    string l(26 + 16384, '.');
    for (size_t j = 0; j < l.size(); ++j) l[j] = char('a' + j * 3 % 26);
    return l;
  }();
  string r = letters.substr(i * 7 % 26, n);
  const string tag = std::to_string(i) + ':';
  r.replace(0, std::min(tag.size(), n), tag, 0, std::min(tag.size(), n));
  return r;
}

string header(uint64_t rows) {
  string h = "HEAD " + std::to_string(rows) + " rows";
  h.resize(kHeader, '#');
  return h;
}

// The disk of a run, as the fault hook plays it. Writes asked for by
// another thread than the program's take at most `chunk` bytes per call
// (0: any). The fail-th write of the run fails with EIO and, with `full`,
// every later one with ENOSPC.
struct Disk {
  size_t chunk = 4096;
  int fail = 0;
  bool full = false;
  int writes = 0;
};

rt::sys::FaultHook disk_hook(Disk& disk) {
  const std::thread::id program = std::this_thread::get_id();
  return [&disk, program](rt::sys::Op op, const string&, size_t* count) {
    if (op != rt::sys::Op::Write) return 0;
    if (std::this_thread::get_id() != program && disk.chunk != 0) *count = std::min(*count, disk.chunk);
    ++disk.writes;
    if (disk.writes == disk.fail) return EIO;
    if (disk.full && disk.fail > 0 && disk.writes > disk.fail) return ENOSPC;
    return 0;
  };
}

// The hook for the lifetime of a scope; installed and removed while no
// file is open, so while no other thread asks it.
class ScopedDisk {
 public:
  explicit ScopedDisk(Disk& disk) : previous_(rt::sys::set_fault_hook(disk_hook(disk))) {}
  ~ScopedDisk() { rt::sys::set_fault_hook(std::move(previous_)); }
  ScopedDisk(const ScopedDisk&) = delete;
  ScopedDisk& operator=(const ScopedDisk&) = delete;

 private:
  rt::sys::FaultHook previous_;
};

// A file's bytes, read whole at once (a byte at a time is slow in a
// sanitised build, and these files are megabytes).
string contents(const string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  string bytes(size_t(std::max<std::streamoff>(0, in.tellg())), '\0');
  in.seekg(0);
  in.read(bytes.data(), std::streamsize(bytes.size()));
  bytes.resize(size_t(in.gcount()));
  return bytes;
}

// Whether this process holds a descriptor of the file at path.
bool held_open(const string& path) {
  const fs::path want = fs::canonical(path);
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec) == want && !ec) return true;
  }
  return false;
}

// Work on one open file: what it saw (each read's bytes, sizes on disk, the
// file as a flush left it), in order, and a model of the bytes it wrote.
struct Session {
  rt::PagedFile& f;
  string model;
  std::vector<string> seen;
  std::vector<string> headers;  // every header written at 0, in order
  std::vector<uint64_t> sizes;   // what disk_size() told, in order

  uint64_t end() const { return model.size(); }
  void put(uint64_t off, const string& bytes) {
    if (model.size() < off + bytes.size()) model.resize(off + bytes.size(), '\0');
    model.replace(off, bytes.size(), bytes);
    if (off == 0 && bytes.size() == kHeader) headers.push_back(bytes);
  }
  void write(uint64_t off, const string& bytes) {
    put(off, bytes);
    f.write(off, bytes.data(), bytes.size());
  }
  void write_aside(uint64_t off, const string& bytes) {
    put(off, bytes);
    f.write_aside(off, bytes.data(), bytes.size());
  }
  void append(const string& bytes) { write(end(), bytes); }
  // Rows i, i + 1, ... built in place after the end.
  void append_in_place(uint64_t i, size_t rows) {
    const uint64_t off = end();
    char* p = f.room(off, rows * kRow);
    string bytes;
    for (size_t r = 0; r < rows; ++r) bytes += row(i + r);
    std::memcpy(p, bytes.data(), bytes.size());
    put(off, bytes);
    f.wrote(off, bytes.size());
  }
  void read(uint64_t off, size_t n) {
    string got(n, '?');
    got.resize(f.read(off, got.data(), n));
    seen.push_back(got);
  }
  void read_aside(uint64_t off, size_t n) {
    string got(n, '?');
    got.resize(f.read_aside(off, got.data(), n));
    seen.push_back(got);
  }
  void flush() {
    f.flush();
    seen.push_back(contents(f.path()));
  }
  void disk_size() {
    sizes.push_back(f.disk_size());
    seen.push_back(std::to_string(sizes.back()));
  }
};

using Work = std::function<void(Session&)>;

// ---------------------------------------------------------------- shapes

// Rows appended one after another through many windows, each now and then
// read back from the window being filled.
void appends(Session& s) {
  for (uint64_t i = 0; s.end() < 5 * kWindow + 777; ++i) {
    s.append(row(i));
    if (i % 997 == 996) s.read(s.end() - 3 * kRow, 2 * kRow);
  }
}

// Each row of an existing file read, changed and written back in turn.
void read_change_write(Session& s) {
  for (uint64_t off = 0; off < s.end(); off += kRow) {
    string got(kRow, '?');
    got.resize(s.f.read(off, got.data(), kRow));
    s.seen.push_back(got);
    for (char& c : got) c = char(c ^ 0x20);
    s.write(off, got);
  }
}

// Appends rows of a memo block's size up to `at`: a window is left when a
// row reaches past it, so windows start at whole windows, where the reads
// and writes below aim.
constexpr size_t kBlock = 512;
void append_to(Session& s, uint64_t at, uint64_t* i) {
  while (s.end() < at) s.append(row((*i)++, kBlock));
}

// Reads that start in the window just left, while it is being written,
// and in the windows before it.
void reads_of_the_window_just_left(Session& s) {
  uint64_t i = 0;
  append_to(s, 2 * kWindow + 300000, &i);
  s.read(100, 20);                          // away: the window goes behind
  s.read(2 * kWindow + 1000, 20);           // a window copied from it
  s.read(2 * kWindow + 150000, 5000);
  s.read(s.end() - 30, 30);                 // its last bytes
  s.read(kWindow + 200000, 20);             // the window before, long written
  s.read(2 * kWindow - 10, 20);             // across the two
  append_to(s, 3 * kWindow + 5000, &i);     // back to the end: copied again
  s.read(s.end() - kRow, kRow);
  append_to(s, 4 * kWindow + 12345, &i);
}

// A read just before the window just left, whose window reaches into it:
// that part must be read after the write. A short read takes a small
// window, a long one a large window over most of the bytes being written.
void read_across_the_start_of_the_window_just_left(Session& s, size_t n) {
  uint64_t i = 0;
  append_to(s, 2 * kWindow + 300000, &i);
  s.read(2 * kWindow - 10, n);
  s.read(2 * kWindow - 4000, 8000);
  s.read(2 * kWindow + 250000, 100);
  append_to(s, 3 * kWindow + 777, &i);
  s.read(s.end() - 100, 100);
}

// Writes into the window just left and into earlier ones, read back, then
// appends again: the small window written there goes out after the large
// one, not under it.
void writes_into_the_windows_left(Session& s) {
  uint64_t i = 0;
  append_to(s, 2 * kWindow + 300000, &i);
  s.read(100, 20);  // away: the window goes behind
  s.write(2 * kWindow + 100000, "CHANGED IN THE WINDOW JUST LEFT");
  s.read(2 * kWindow + 100000 - 50, 200);
  s.write(kWindow + 5000, "CHANGED TWO WINDOWS BACK");
  s.read(kWindow + 4990, 50);
  append_to(s, 3 * kWindow + 100, &i);
  s.write(2 * kWindow + 500000, row(999999, 3000));  // into the window before, over a page
  s.read(2 * kWindow + 499000, 5000);
  append_to(s, 4 * kWindow + 999, &i);
}

// A table's header rewritten beside the window right after each window is
// left, and read back beside it; bytes written and read beside it in the
// window just left, well after the start of its write; sizes on disk, and
// the whole file at flushes between. Each of them comes first after some
// window is left, while that window's write has just begun.
void header_beside_the_windows(Session& s) {
  s.write(0, header(0) + string(kBlock - kHeader, '|'));  // the descriptors
  for (uint64_t i = 0; s.end() < 5 * kWindow; ++i) {
    const uint64_t at = s.end();
    s.append(row(i, kBlock));
    if (at % kWindow != 0) continue;  // not the first row of a window
    const uint64_t before = at / kWindow - 1;
    const uint64_t left = before * kWindow + kWindow * 3 / 4;
    std::function<void()> steps[] = {
        [&] {
          s.write_aside(0, header(i + 1));
          s.read_aside(0, kHeader);
        },
        [&] { s.read_aside(left - 100, 300); },
        [&] { s.disk_size(); },
        [&] { s.write_aside(left, "WRITTEN BESIDE"); },
    };
    for (size_t k = 0; k < std::size(steps); ++k) steps[(before + k) % std::size(steps)]();
    if (before % 2 == 1) s.flush();
  }
}

// Rows built in place in batches of odd counts, the last one read back.
void rows_built_in_place(Session& s) {
  std::mt19937 rng(3);
  for (uint64_t i = 0; s.end() < 5 * kWindow + 999;) {
    const size_t rows = 1 + rng() % 60;
    s.append_in_place(i, rows);
    i += rows;
    s.read(s.end() - kRow, kRow);
  }
}

// Appends with now and then a few of everything else, anywhere.
void mixed(Session& s) {
  std::mt19937 rng(11);
  auto back = [&](uint64_t most) { return s.end() - std::min<uint64_t>(s.end(), 1 + rng() % most); };
  for (uint64_t i = 0; s.end() < 5 * kWindow;) {
    for (int n = 0; n < 400; ++n) s.append(row(i++, kRow - rng() % 2 * 13));
    for (int n = rng() % 4; n > 0; --n) {
      switch (rng() % 7) {
        case 0: s.read(rng() % s.end(), 1 + rng() % 600); break;
        case 1: s.read(back(2 * kWindow), 1 + rng() % 9000); break;
        case 2: s.write(back(2 * kWindow), row(i++, 1 + rng() % 700)); break;
        case 3: s.read(100, 20); break;
        case 4: s.read_aside(back(3 * kWindow), 1 + rng() % 400); break;
        case 5: s.write_aside(back(3 * kWindow), row(i++, 1 + rng() % 400)); break;
        default: s.disk_size(); break;
      }
    }
  }
}

struct Shape {
  const char* name;
  Work work;
  bool existing = false;  // works on an existing file of five windows and a bit
};

const Shape kShapes[] = {
    {"appends", appends},
    {"read_change_write", read_change_write, true},
    {"reads_of_the_window_just_left", reads_of_the_window_just_left},
    {"read_across_the_start_of_the_window_just_left, small",
     [](Session& s) { read_across_the_start_of_the_window_just_left(s, 20); }},
    {"read_across_the_start_of_the_window_just_left, large",
     [](Session& s) { read_across_the_start_of_the_window_just_left(s, 20000); }},
    {"writes_into_the_windows_left", writes_into_the_windows_left},
    {"header_beside_the_windows", header_beside_the_windows},
    {"rows_built_in_place", rows_built_in_place},
    {"mixed", mixed},
};

// A table's way of writing, for the failures: a header, rows appended, the
// header rewritten beside the window now and then, rows read back from a
// window behind, and the size on disk. Its first writes are two windows written behind one after
// the other, a small window, the header, another window and a small one.
void table_like(Session& s) {
  s.write(0, header(0));
  for (uint64_t i = 0; s.end() < 3 * kWindow + 5000; ++i) {
    s.append(row(i));
    if (i % 7000 == 6999) {
      s.write_aside(0, header(i + 1));
      s.read_aside(0, kHeader);
    }
    if (i % 3000 == 2999) {
      s.read(s.end() - kWindow + 1000, 50);
      s.disk_size();
    }
  }
}

class WriteBehindTest : public TableDirTest {
 protected:
  ~WriteBehindTest() override { rt::PagedFile::set_writing_behind(true); }

  struct Outcome {
    std::vector<string> seen;
    string model;
    std::vector<string> headers;
    std::vector<uint64_t> sizes;
    string file;
    std::vector<rt::Report> reports;
    bool aborted = false;  // RunAborted came out of the work or the close
    bool aborted_in_work = false;
    bool held_after = false;  // the descriptor still open after the file's end
  };

  // Does the work on f.bin (created, or holding `existing`), writing behind
  // or not, on the given disk, with reports answered answer_.
  Outcome run(const Work& work, bool behind, Disk disk, const string* existing = nullptr) {
    if (existing) spit("f.bin", *existing);
    rt::PagedFile::set_writing_behind(behind);
    reports_.clear();
    Outcome out;
    {
      // A handler of its own: an Abort answered in an earlier run is forgotten.
      rt::ScopedReportHandler handler([this](const rt::Report& r) {
        reports_.push_back(r);
        return answer_;
      });
      ScopedDisk hook(disk);
      auto f = rt::PagedFile::open("f.bin", existing == nullptr);
      EXPECT_NE(f, nullptr);
      if (!f) return out;
      EXPECT_TRUE(held_open("f.bin"));
      Session s{*f, existing ? *existing : string(), {}, {}, {}};
      try {
        work(s);
      } catch (const rt::RunAborted&) {
        out.aborted = out.aborted_in_work = true;
      }
      {
        testing_util::Watchdog watchdog("closing after the work");
        try {
          f->close();
        } catch (const rt::RunAborted&) {
          out.aborted = true;
        }
        f.reset();
      }
      out.held_after = held_open("f.bin");
      out.seen = std::move(s.seen);
      out.model = std::move(s.model);
      out.headers = std::move(s.headers);
      out.sizes = std::move(s.sizes);
    }
    out.file = contents("f.bin");
    out.reports = reports_;
    return out;
  }
};

string describe(const std::vector<rt::Report>& reports) {
  string out;
  for (const rt::Report& r : reports) out += std::to_string(r.code) + " " + r.description + " " + r.detail + "\n";
  return out;
}

// The index of the first read that differs, or -1.
long first_difference(const std::vector<string>& a, const std::vector<string>& b) {
  for (size_t k = 0; k < std::min(a.size(), b.size()); ++k) {
    if (a[k] != b[k]) return long(k);
  }
  return a.size() == b.size() ? -1 : long(std::min(a.size(), b.size()));
}

TEST_F(WriteBehindTest, ReadsAndFilesAreThoseOfWritingAsTheWindowIsLeft) {
  std::mt19937 rng(5);
  string existing(5 * kWindow + 12345, '\0');
  for (char& c : existing) c = char('a' + rng() % 26);
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    const Outcome without = run(shape.work, false, Disk{}, shape.existing ? &existing : nullptr);
    const Outcome with = run(shape.work, true, Disk{}, shape.existing ? &existing : nullptr);
    EXPECT_EQ(first_difference(with.seen, without.seen), -1);
    EXPECT_TRUE(with.file == without.file);
    EXPECT_TRUE(without.file == without.model);
    EXPECT_GT(without.file.size(), 3 * kWindow);
    EXPECT_EQ(describe(with.reports), "");
    EXPECT_EQ(describe(without.reports), "");
  }
}

// The k-th write fails: once, or with the disk full from then on. Answered
// Ignore, the same reports come in the same order, the size on disk reads
// the same after them, and the file holds the same bytes: a failed write
// behind does not stop the next window's.
TEST_F(WriteBehindTest, FailedWritesAreReportedInOrderAndLeaveTheSameFile) {
  for (bool full : {false, true}) {
    for (int k = 1; k <= 6; ++k) {
      SCOPED_TRACE((full ? "full from write " : "only write ") + std::to_string(k));
      const Disk disk{.chunk = 0, .fail = k, .full = full};  // the same writes both ways
      const Outcome without = run(table_like, false, disk);
      const Outcome with = run(table_like, true, disk);
      EXPECT_EQ(describe(with.reports), describe(without.reports));
      ASSERT_FALSE(without.reports.empty());
      EXPECT_EQ(without.reports[0].description, "Write error");
      EXPECT_EQ(without.reports[0].detail, rt::sys::reason("f.bin", EIO));
      if (!full) {
        EXPECT_EQ(without.reports.size(), 1u);
      }
      for (size_t r = 1; r < without.reports.size(); ++r) {
        EXPECT_EQ(without.reports[r].detail, rt::sys::reason("f.bin", ENOSPC));
      }
      EXPECT_TRUE(with.file == without.file);
      EXPECT_EQ(with.sizes, without.sizes);
      EXPECT_FALSE(with.aborted || without.aborted);
    }
  }
}

// Every byte of a file left by an Abort is one the program wrote there (a
// header at 0 any of those written), or a zero where no write arrived.
void expect_only_written_bytes(const string& file, const string& model, const std::vector<string>& headers) {
  ASSERT_LE(file.size(), model.size());
  if (file.size() >= kHeader && file.compare(0, kHeader, string(kHeader, '\0')) != 0) {
    bool known = false;
    for (const string& h : headers) known = known || file.compare(0, kHeader, h) == 0;
    EXPECT_TRUE(known) << "header " << file.substr(0, kHeader);
  }
  for (size_t at = kHeader; at < file.size(); ++at) {
    if (file[at] != model[at] && file[at] != '\0') {
      ADD_FAILURE() << "byte " << at << " was never written there";
      return;
    }
  }
}

// The k-th write fails and the report is answered Abort: RunAborted comes
// out of the file's operations, once asked; the close after it neither
// hangs nor keeps the descriptor; the file holds only bytes written, and
// the same ones as when the run goes on past the failure (nothing reaches
// a full disk after it).
TEST_F(WriteBehindTest, AnAbortLeavesOnlyWrittenBytesAndReleasesTheFile) {
  for (int k = 1; k <= 6; ++k) {
    SCOPED_TRACE("full from write " + std::to_string(k));
    const Disk disk{.chunk = 0, .fail = k, .full = true};
    answer_ = rt::Choice::Ignore;
    const string went_on = run(table_like, false, disk).file;
    answer_ = rt::Choice::Abort;
    for (bool behind : {false, true}) {
      SCOPED_TRACE(behind ? "writing behind" : "writing as the window is left");
      const Outcome o = run(table_like, behind, disk);
      EXPECT_TRUE(o.aborted_in_work);  // not only when closing
      ASSERT_EQ(o.reports.size(), 1u) << describe(o.reports);
      EXPECT_EQ(o.reports[0].description, "Write error");
      EXPECT_EQ(o.reports[0].detail, rt::sys::reason("f.bin", EIO));
      EXPECT_FALSE(o.held_after);
      expect_only_written_bytes(o.file, o.model, o.headers);
      EXPECT_TRUE(o.file == went_on) << o.file.size() << " bytes, " << went_on.size() << " when going on";
    }
  }
}

// A row table appended row by row and in built batches, and a memo table
// whose memos fill many windows, each then read back from the windows left
// (while the last is being written) and changed far back, one memo grown:
// what the tables read and their .dbf and .dbt bytes, header counter
// included, are the same.
TEST_F(WriteBehindTest, TablesAreTheSameBytes) {
  auto make = [&](bool behind) {
    rt::PagedFile::set_writing_behind(behind);
    Disk disk;
    ScopedDisk hook(disk);
    std::vector<string> seen;
    {
      rt::Table t;
      t.create("rows", line_layout());
      for (int i = 0; i < 12000; ++i) {
        t.append();
        t.put_text(0, row(uint64_t(i), 150 + size_t(i) % 60));
        t.put_text(1, std::to_string(i % 1000));
      }
      for (size_t left = 12000; left > 0;) {
        rt::Table::RowRoom room = t.room_to_append(std::min<size_t>(left, 997));
        if (room.count == 0) break;
        for (size_t r = 0; r < room.count; ++r) {
          const string bytes = " " + row(left + r, kRow - 1);
          std::memcpy(room.rows + r * kRow, bytes.data(), kRow);
        }
        t.append_built(room.count);
        left -= room.count;
      }
      const uint32_t last = t.reccount();
      for (uint32_t recno : {1u, last - 50, last - 1000, last - 2000, last - 3000, last - 4000, last - 9000}) {
        t.go_to(recno);
        seen.emplace_back(t.raw_row());
      }
      t.go_to(100);
      t.put_text(1, "x");
      t.go_to(last - 3000);
      t.put_text(0, "changed a window back");
      t.close();
    }
    {
      rt::Table m;
      m.create("memos", {{"nr", 'C', 8, 0}, {"ab", 'M', 10, 0}});
      for (int i = 0; i < 2500; ++i) {
        m.append();
        m.put_text(0, std::to_string(i));
        m.put_memo(1, row(uint64_t(i), 200 + size_t(i) * 37 % 2500));
      }
      for (uint32_t recno : {1u, 2500u - 30, 2500u - 200, 2500u - 500, 2500u - 900}) {
        m.go_to(recno);
        seen.push_back(m.memo(1));
      }
      m.go_to(7);
      m.put_memo(1, row(7, 9000));
      m.close();
    }
    return seen;
  };
  // The date bytes aside (the runs may straddle midnight).
  auto undated = [](string bytes) {
    if (bytes.size() >= 4) bytes.replace(1, 3, 3, '\0');
    return bytes;
  };
  const string before = today_bytes();
  const std::vector<string> seen = make(false);
  const string rows = contents("rows.dbf"), memos = contents("memos.dbf"), memo_text = contents("memos.dbt");
  EXPECT_EQ(first_difference(make(true), seen), -1);
  ASSERT_EQ(seen.size(), 12u);
  EXPECT_EQ(seen[8], row(2469, 200 + 2469 * 37 % 2500));  // recno 2470's memo
  EXPECT_TRUE(undated(contents("rows.dbf")) == undated(rows));
  EXPECT_TRUE(undated(contents("memos.dbf")) == undated(memos));
  EXPECT_TRUE(contents("memos.dbt") == memo_text);
  expect_today(contents("rows.dbf"), before);
  EXPECT_EQ(u32(rows, 4), 24000u);
  EXPECT_GT(rows.size(), 4 * kWindow);
  EXPECT_GT(memo_text.size(), 4 * kWindow);
  EXPECT_TRUE(reports_.empty()) << describe(reports_);
}

}  // namespace
