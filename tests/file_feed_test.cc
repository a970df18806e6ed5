// A text import fed by the writer of its file as the file is written must
// make exactly the rows it makes reading the finished file alone, whatever
// the writer met: writes that failed or went out in part, a reader that took
// nothing while the writer held more than the feed keeps, a reader that came
// only once the file was done. A writer that stops short makes the import
// throw RunAborted rather than wait. The conversion, whose line table is fed
// by the normaliser and whose line table and core are read as they are
// written, leaves under faults on data2.txt, data.dbf and core.dbf the files
// and reports of its steps taken one after another.
#include "runtime/file_feed.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "converter/passes.h"
#include "run_program.h"
#include "runtime/error.h"
#include "runtime/runtime.h"
#include "runtime/sysfile.h"
#include "steps_in_turn.h"
#include "watchdog.h"

namespace {

namespace fs = std::filesystem;
using rt::sys::Op;
using namespace std::chrono_literals;

// Installs a fault hook for a scope.
class ScopedHook {
 public:
  explicit ScopedHook(rt::sys::FaultHook hook) : previous_(rt::sys::set_fault_hook(std::move(hook))) {}
  ~ScopedHook() { rt::sys::set_fault_hook(std::move(previous_)); }
  ScopedHook(const ScopedHook&) = delete;
  ScopedHook& operator=(const ScopedHook&) = delete;

 private:
  rt::sys::FaultHook previous_;
};

std::string base_name(const std::string& path) { return fs::path(path).filename().string(); }

std::string shown(const rt::Report& r) { return std::to_string(r.code) + " " + r.description + ": " + r.detail; }

// A table file's bytes with its date blanked: two runs may straddle midnight.
std::string undated(std::string dbf) {
  if (dbf.size() > 4) dbf.replace(1, 3, 3, '\0');
  return dbf;
}

uint32_t rows_in(const std::string& dbf) {
  if (dbf.size() < 8) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(dbf.data() + 4);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Where two byte strings part, for a message.
std::string first_difference(const std::string& want, const std::string& got) {
  size_t at = 0;
  while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
  return "differs from byte " + std::to_string(at) + " (" + std::to_string(got.size()) + " bytes, " +
         std::to_string(want.size()) + " expected)";
}

// ---------------------------------------------------------------------------
// The import, fed by a writer thread.

constexpr const char* kFile = "in.txt";

// Lines of random lengths: many empty or short, some longer than a row and
// longer than the import reads at once (83 + 2 * 3 + 1023 bytes here), with
// LF, CR LF, CR CR LF and byte 26 ends, odd bytes now and then (an LF inside
// one cuts it again), and a last line without an end.
std::string random_lines(uint32_t seed, size_t bytes) {
  std::mt19937 rng(seed);
  std::string pool(1 << 16, ' ');
  for (char& c : pool) c = char(' ' + rng() % 95);
  std::string odd(1 << 12, ' ');
  for (char& c : odd) c = char(rng() % 256);
  static const char* const kEnds[] = {"\r\n", "\n", "\r\r\n", "\x1a\n"};
  std::string text;
  text.reserve(bytes + 4096);
  while (text.size() < bytes) {
    size_t len = 0;
    switch (rng() % 10) {
      case 0: break;
      case 1: case 2: case 3: case 4: len = rng() % 90; break;
      case 5: case 6: case 7: len = 90 + rng() % 400; break;
      default: len = 500 + rng() % 3000; break;
    }
    if (rng() % 20 == 0) {
      len = std::min(len, odd.size());
      text.append(odd, rng() % (odd.size() - len + 1), len);
    } else {
      text.append(pool, rng() % (pool.size() - len), len);
    }
    text += kEnds[rng() % std::size(kEnds)];
  }
  return text + "the last line, without an end";
}

// The text cut into writes of varied sizes: single bytes, a few KiB, and
// now and then more than the import's 1 MiB buffer, up to largest.
std::vector<std::string_view> cut_into_writes(std::string_view text, uint32_t seed, size_t largest) {
  std::mt19937 rng(seed);
  std::vector<std::string_view> writes;
  for (size_t at = 0; at < text.size();) {
    size_t n = 0;
    switch (rng() % 16) {
      case 0: case 1: n = 1 + rng() % 16; break;
      case 2: n = largest; break;
      case 3: n = largest > (1 << 20) ? (1 << 20) + rng() % (largest - (1 << 20)) : largest; break;
      default: n = 1 + rng() % (64 << 10); break;
    }
    n = std::min(n, text.size() - at);
    writes.push_back(text.substr(at, n));
    at += n;
  }
  return writes;
}

enum class Import { Rows, Sdf };  // append_sdf_rows or append_sdf
enum class Reader {
  Along,           // starts with the writer
  HeldAtFirstRow,  // takes a first piece, then nothing until the writer is done
  AfterWriter,     // starts once the writer is done
};
enum class Fate {
  Whole,   // every write goes out whole and is given
  Failed,  // one write puts out nothing: lost
  InPart,  // one write puts out half its bytes: lost
};

// A flag one thread raises and another waits for, a while at most.
class Flag {
 public:
  void raise() {
    {
      std::lock_guard lock(mu_);
      up_ = true;
    }
    cv_.notify_all();
  }
  bool wait(std::chrono::milliseconds most) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, most, [this] { return up_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool up_ = false;
};

// What the writer does with the k-th write (counted from 0): a write meets
// its fate; the writer may leave early (its guard then says stopped()).
struct WriterPlan {
  std::vector<std::string_view> writes;
  Fate fate = Fate::Whole;
  size_t mishap = 0;         // the write that meets the fate
  long stop_after = -2;      // -1: before the file is made; n >= 0: after n writes; -2: never
  long await_reader = -1;    // before this write, waits for reader_started
  Flag* reader_started = nullptr;
};

bool put_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

// Writes kFile as plan says, feeding what went out whole, as the normaliser
// does. Returns what went wrong with the test's own writing, or "".
std::string write_as_planned(rt::Runtime& rt, const WriterPlan& plan) {
  rt::FileFeed* feed = rt.feed_of(kFile);
  rt::FeedWriting writing(feed);
  if (plan.stop_after == -1) return "";
  const int fd = ::open(kFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return "cannot create the file";
  feed->created();
  bool ok = true;
  for (size_t k = 0; k < plan.writes.size(); ++k) {
    if (plan.await_reader >= 0 && k == size_t(plan.await_reader) && !plan.reader_started->wait(10s)) {
      ok = false;
    }
    if (plan.stop_after >= 0 && k == size_t(plan.stop_after)) {
      ::close(fd);
      return ok ? "" : "a write failed, or the reader made no row";
    }
    const std::string_view bytes = plan.writes[k];
    if (k == plan.mishap && plan.fate != Fate::Whole) {
      if (plan.fate == Fate::InPart) ok &= put_all(fd, bytes.substr(0, bytes.size() / 2));
      feed->lost();
      // The writer goes on slowly: a reader that read the file now, before
      // it is closed, would find its end too soon.
      std::this_thread::sleep_for(50ms);
      continue;
    }
    ok &= put_all(fd, bytes);
    feed->give(bytes);
  }
  if (plan.stop_after >= 0 && size_t(plan.stop_after) >= plan.writes.size()) {
    ::close(fd);
    return ok ? "" : "a write failed, or the reader made no row";
  }
  ok &= ::close(fd) == 0;
  feed->closed();
  return ok ? "" : "a write failed, or the reader made no row";
}

// Each line as a row: its first 60 bytes, its length and a hash of all of
// it, so that a row shows any byte of its line.
void line_row(std::string_view line, char* fields) {
  std::copy_n(line.data(), std::min<size_t>(line.size(), 60), fields);
  const std::string len = std::to_string(line.size());
  std::copy(len.begin(), len.end(), fields + 60 + 6 - len.size());
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : line) h = (h ^ c) * 1099511628211ull;
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) fields[66 + i] = kHex[(h >> (4 * i)) & 15];
}

// Makes table name and imports kFile into it; the table ends closed.
void import_into(rt::Runtime& rt, const std::string& name, Import how, const rt::Runtime::SdfRow& make_row) {
  rt.cur().create(name, {{"LINE", 'C', 60, 0}, {"LEN", 'N', 6, 0}, {"SUM", 'C', 16, 0}});
  struct CloseAll {
    rt::Runtime& rt;
    ~CloseAll() { rt.close_all(); }
  } close_all{rt};
  if (how == Import::Rows) {
    rt.append_sdf_rows(kFile, make_row);
  } else {
    rt.append_sdf(kFile);
  }
}

class FileFeedTest : public ::testing::Test {
 protected:
  FileFeedTest() : home_(fs::current_path()) { fs::current_path(dir_.path()); }
  ~FileFeedTest() override {
    if (writer_.joinable()) writer_.join();  // after a failed assertion
    fs::current_path(home_);
  }

  // Starts the writer on its own thread, over a runtime fed with feed.
  void start_writer(const std::shared_ptr<rt::FileFeed>& feed, const WriterPlan& plan) {
    writer_ = std::thread([this, feed, &plan] {
      {
        rt::Runtime w;
        w.feed_file(kFile, feed);
        writer_trouble_ = write_as_planned(w, plan);
      }
      writer_done_.raise();
    });
  }
  void join_writer() {
    if (writer_.joinable()) writer_.join();
    EXPECT_EQ(writer_trouble_, "");
  }

  // The rows of line_row; the first raises reader_started_, and is held
  // until the writer is done when the case says so.
  rt::Runtime::SdfRow row_maker(Reader reader) {
    return [this, reader, first = true](std::string_view line, char* fields) mutable {
      if (std::exchange(first, false)) {
        reader_started_.raise();
        if (reader == Reader::HeldAtFirstRow) {
          EXPECT_TRUE(writer_done_.wait(10s)) << "the writer did not finish while the reader took nothing";
        }
      }
      line_row(line, fields);
    };
  }

  std::vector<std::string> take_reports() {
    std::lock_guard lock(reports_mu_);
    return std::exchange(reports_, {});
  }

  // Every report, answered Ignore.
  std::vector<std::string> reports_;
  std::mutex reports_mu_;
  rt::ScopedReportHandler handler_{[this](const rt::Report& r) {
    std::lock_guard lock(reports_mu_);
    reports_.push_back(shown(r));
    return rt::Choice::Ignore;
  }};
  std::thread writer_;
  std::string writer_trouble_;  // read once the writer is joined
  Flag writer_done_;
  Flag reader_started_;

 private:
  testing_util::TempDir dir_;
  fs::path home_;
};

// ---------------------------------------------------------------------------

struct FeedCase {
  const char* name;
  uint32_t seed;
  size_t bytes;          // about this much text
  size_t largest_write;  // the largest write
  Import import;
  Reader reader;
  Fate fate;
  double mishap_at;  // where the write that meets the fate lies, 0 (first) to 1 (last)
  bool fed_whole;    // the feed has every byte: the import reads nothing from the file
};

void PrintTo(const FeedCase& c, std::ostream* os) { *os << c.name; }

// More than the feed holds (8 MiB) for the cases that overflow it.
constexpr size_t kOverHeld = (8 << 20) + (1 << 20);

const FeedCase kFeedCases[] = {
    {"RowsAllGiven", 11, 3 << 20, 2 << 20, Import::Rows, Reader::Along, Fate::Whole, 0, true},
    {"SdfAllGiven", 12, 3 << 20, 2 << 20, Import::Sdf, Reader::Along, Fate::Whole, 0, true},
    {"FirstWriteFailed", 13, 2 << 20, 1 << 20, Import::Rows, Reader::Along, Fate::Failed, 0, false},
    {"MiddleWriteFailed", 14, 3 << 20, 2 << 20, Import::Rows, Reader::Along, Fate::Failed, 0.5, false},
    {"MiddleWriteInPart", 15, 3 << 20, 2 << 20, Import::Sdf, Reader::Along, Fate::InPart, 0.5, false},
    {"LastWriteInPart", 16, 2 << 20, 1 << 20, Import::Rows, Reader::Along, Fate::InPart, 1, false},
    // The writer holds more than the feed keeps while the reader takes
    // nothing: the reader reads what the feed dropped from the file.
    {"ReaderHeldAtFirstRow", 17, kOverHeld + (1 << 20), 2 << 20, Import::Rows, Reader::HeldAtFirstRow,
     Fate::Whole, 0, false},
    {"ReaderAfterTheWriter", 18, kOverHeld, 2 << 20, Import::Sdf, Reader::AfterWriter, Fate::Whole, 0, false},
    {"OneWriteAboveWhatTheFeedHolds", 19, kOverHeld + (1 << 20), kOverHeld + 1000, Import::Rows, Reader::Along,
     Fate::Whole, 0, false},
};

class FileFeedImportTest : public FileFeedTest, public ::testing::WithParamInterface<FeedCase> {};

TEST_P(FileFeedImportTest, MakesTheRowsOfTheFinishedFile) {
  const FeedCase& c = GetParam();
  const testing_util::Watchdog watchdog(std::string("import case ") + c.name);
  const std::string text = random_lines(c.seed, c.bytes);
  WriterPlan plan;
  if (c.largest_write > kOverHeld) {
    // A few bytes, then one write of more than the feed holds, then the rest.
    const std::string_view all(text);
    plan.writes = {all.substr(0, 4096), all.substr(4096, c.largest_write)};
    for (std::string_view w : cut_into_writes(all.substr(4096 + c.largest_write), c.seed + 100, 64 << 10)) {
      plan.writes.push_back(w);
    }
  } else {
    plan.writes = cut_into_writes(text, c.seed + 100, c.largest_write);
  }
  ASSERT_GE(plan.writes.size(), 3u);
  plan.fate = c.fate;
  plan.mishap = std::min(plan.writes.size() - 1, size_t(c.mishap_at * double(plan.writes.size())));
  if (c.fate != Fate::Whole && c.mishap_at > 0) {
    // The feed must have given something before it ends short.
    plan.mishap = std::max<size_t>(plan.mishap, 1);
  }

  // The import fed as the file is written; reads of the file counted.
  std::atomic<int> file_reads{0};
  {
    ScopedHook hook([&](Op op, const std::string& path, size_t*) {
      if (op == Op::Read && base_name(path) == kFile) ++file_reads;
      return 0;
    });
    auto feed = std::make_shared<rt::FileFeed>();
    rt::Runtime reader;
    reader.feed_file(kFile, feed);
    start_writer(feed, plan);
    if (c.reader == Reader::AfterWriter) join_writer();
    try {
      import_into(reader, "fed", c.import, row_maker(c.reader));
    } catch (const rt::RunAborted&) {
      ADD_FAILURE() << "the fed import was aborted";
    }
    join_writer();
  }
  ASSERT_EQ(fs::file_size(kFile), [&] {
    size_t n = 0;
    for (size_t k = 0; k < plan.writes.size(); ++k) {
      n += k == plan.mishap && c.fate == Fate::Failed   ? 0
           : k == plan.mishap && c.fate == Fate::InPart ? plan.writes[k].size() / 2
                                                        : plan.writes[k].size();
    }
    return n;
  }()) << "the writer left a file other than planned";

  const std::vector<std::string> fed_reports = take_reports();

  // The same import from the finished file alone.
  {
    rt::Runtime alone;
    import_into(alone, "alone", c.import, line_row);
  }
  // (Texts that do not fit the number field are reported alike.)
  EXPECT_EQ(fed_reports, take_reports());
  const std::string want = undated(testing_util::read_file("alone.dbf"));
  const std::string got = undated(testing_util::read_file("fed.dbf"));
  EXPECT_GT(rows_in(want), 2000u);
  EXPECT_EQ(rows_in(got), rows_in(want));
  EXPECT_TRUE(got == want) << "fed.dbf " << first_difference(want, got);
  // The case took the path it stands for.
  if (c.fed_whole) {
    EXPECT_EQ(file_reads.load(), 0) << "the import read the file although the feed had every byte";
  } else {
    EXPECT_GT(file_reads.load(), 0) << "the feed never ended short";
  }
}

INSTANTIATE_TEST_SUITE_P(FileFeed, FileFeedImportTest, ::testing::ValuesIn(kFeedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

struct StopCase {
  const char* name;
  long stop_after;    // -1: before the file is made; n: after n writes
  bool reader_takes;  // the writer stops only once the reader has made a row
  Fate fate;          // of the write after the reader's first row
  Import import;
  Reader reader;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

// The write before which the writer waits for the reader's first row.
constexpr long kAwaitReader = 20;

const StopCase kStopCases[] = {
    // The reader waits for the file to be made, or comes after the end.
    {"BeforeTheFileIsMade", -1, false, Fate::Whole, Import::Rows, Reader::Along},
    {"BeforeAnyWrite", 0, false, Fate::Whole, Import::Sdf, Reader::Along},
    {"BeforeTheReaderComes", 40, false, Fate::InPart, Import::Sdf, Reader::AfterWriter},
    // The reader waits for bytes.
    {"WhileTheReaderTakes", 30, true, Fate::Whole, Import::Rows, Reader::Along},
    {"AfterALostWrite", 30, true, Fate::Failed, Import::Rows, Reader::Along},
    // The reader has bytes left to take when the writer stops.
    {"WhileTheReaderIsHeld", 40, false, Fate::Whole, Import::Rows, Reader::HeldAtFirstRow},
};

class FileFeedStopTest : public FileFeedTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(FileFeedStopTest, AWriterThatStopsShortAbortsTheImport) {
  const StopCase& c = GetParam();
  const testing_util::Watchdog watchdog(std::string("stop case ") + c.name);
  const std::string text = random_lines(7, 2 << 20);
  WriterPlan plan;
  plan.writes = cut_into_writes(text, 8, 64 << 10);
  ASSERT_GT(plan.writes.size(), 40u);
  size_t before_await = 0;
  for (long k = 0; k < kAwaitReader; ++k) before_await += plan.writes[size_t(k)].size();
  ASSERT_GT(before_await, 8000u) << "the reader may make no row before the writer waits for it";
  plan.fate = c.fate;
  plan.mishap = kAwaitReader + 1;
  plan.stop_after = c.stop_after;
  if (c.reader_takes) {
    plan.await_reader = kAwaitReader;
    plan.reader_started = &reader_started_;
  }

  auto feed = std::make_shared<rt::FileFeed>();
  rt::Runtime reader;
  reader.feed_file(kFile, feed);
  start_writer(feed, plan);
  if (c.reader == Reader::AfterWriter) join_writer();
  EXPECT_THROW(import_into(reader, "fed", c.import, row_maker(c.reader)), rt::RunAborted);
  join_writer();
  EXPECT_EQ(take_reports(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(FileFeed, FileFeedStopTest, ::testing::ValuesIn(kStopCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The conversion, its line table fed by the normaliser, under faults.

// A record with every multi-row tag; abstracts of several lengths, some
// longer than the normaliser's 100-byte chunk.
std::string record(int k) {
  const std::string n = std::to_string(k);
  std::string abstract = "The abstract of record " + n + ".";
  for (int i = 0; i < k % 7; ++i) abstract += " It goes on with sentence " + std::to_string(i) + " of it.";
  return "PT J\nAU Writer, A" + n + "\n   Other, B\nAF Writer, Anna\n   Other, Bob\nTI Title " + n +
         "\n   over two lines\nSO JOURNAL OF FEEDS\nLA English\nDT Article\nDE alpha; beta " + n +
         "\nID GAMMA; DELTA\nAB " + abstract + "\nC1 [Writer, A" + n +
         "; Other, B] Univ Feed, Dept Y, Town, Norway.\nRP Writer, A (reprint author), Univ Feed, Dept Y, Town, "
         "Norway.\nEM a" + n + "@feed.example\nCR Doe J, 2001, J TESTS, V1, P2\n   Roe R, 1999, J OTHER, V" + n +
         ", P4\nNR 2\nTC 5\nPY 2011\nVL 12\nBP 100\nSC Physics\nWC Physics, Applied\nUT ISI:0000" + n +
         "\nER\n\n";
}

// An export a little over 2 MiB, so that data2.txt takes three writes:
// records around where each write ends, lines no step reads between them.
const std::string& conversion_export() {
  static const std::string text = [] {
    constexpr size_t kMiB = 1 << 20;
    std::string t = "FN Thomson Reuters Web of Knowledge\nVR 1.0\n";
    int k = 0;
    for (size_t at = 0; t.size() < 2 * kMiB + 200000;) {
      const size_t from_end = std::min(t.size() % kMiB, kMiB - t.size() % kMiB);
      if (from_end < 40000 || t.size() > 2 * kMiB + 100000) {
        t += record(++k);
      } else {
        t += "ZZ a line between the records, of no tag the steps read, number " + std::to_string(++at) + "\n";
      }
    }
    return t + "EF\n";
  }();
  return text;
}

enum class Mishap {
  None,
  Fails,    // EIO, once
  InPart,   // half goes out, then ENOSPC, once; later writes go out
};

struct ConversionCase {
  const char* name;
  Op op;
  const char* file;
  int call;  // counted from 1; 0 for the last
  Mishap mishap;
};

void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

const ConversionCase kConversionCases[] = {
    {"NoFault", Op::Write, "data2.txt", 1, Mishap::None},
    {"FirstWriteFails", Op::Write, "data2.txt", 1, Mishap::Fails},
    {"MiddleWriteFails", Op::Write, "data2.txt", 2, Mishap::Fails},
    {"MiddleWriteGoesOutInPart", Op::Write, "data2.txt", 2, Mishap::InPart},
    {"LastWriteGoesOutInPart", Op::Write, "data2.txt", 0, Mishap::InPart},
    {"CreateFails", Op::Create, "data2.txt", 1, Mishap::Fails},
    // The reading side meets the fault: the line table is not made, and
    // the import takes nothing the writer gives.
    {"LineTableCreateFails", Op::Create, "data.dbf", 1, Mishap::Fails},
    // The steps reading data.dbf and core as they are written meet a
    // write of the line table or of the record pass that did not go out
    // whole: they read on once the file is closed.
    {"LineTableWriteFails", Op::Write, "data.dbf", 3, Mishap::Fails},
    {"LineTableWriteGoesOutInPart", Op::Write, "data.dbf", 6, Mishap::InPart},
    {"RecordPassWriteFails", Op::Write, "core.dbf", 3, Mishap::Fails},
    {"RecordPassWriteGoesOutInPart", Op::Write, "core.dbf", 2, Mishap::InPart},
};

struct RunResult {
  std::map<std::string, std::string> files;  // name -> bytes, dates blanked
  std::vector<std::string> reports;
  bool fired = false;
  int data2_reads = 0;
  bool aborted = false;
};

class FileFeedConversionTest : public ::testing::TestWithParam<ConversionCase> {
 protected:
  ~FileFeedConversionTest() override { fs::current_path(home_); }

  // How many writes data2.txt takes.
  static int writes_of_data2() {
    static const int count = [] {
      const fs::path home = fs::current_path();
      testing_util::TempDir dir;
      testing_util::write_file(dir / "data.txt", conversion_export());
      fs::current_path(dir.path());
      std::atomic<int> writes{0};
      {
        ScopedHook hook([&](Op op, const std::string& path, size_t*) {
          if (op == Op::Write && base_name(path) == "data2.txt") ++writes;
          return 0;
        });
        rt::Runtime rt;
        conv::normalise_input(rt);
      }
      fs::current_path(home);
      return writes.load();
    }();
    return count;
  }

  // Runs steps over the export in a fresh directory with the case's fault;
  // every report is answered Ignore.
  RunResult run(const ConversionCase& c, int call, const std::function<void(rt::Runtime&)>& steps) {
    testing_util::TempDir dir;
    testing_util::write_file(dir / "data.txt", conversion_export());
    fs::current_path(dir.path());
    RunResult out;
    std::mutex mu;
    {
      int calls = 0;
      int failing_next = 0;  // the call after the part that went out
      ScopedHook hook([&](Op op, const std::string& path, size_t* count) {
        std::lock_guard lock(mu);
        const std::string name = base_name(path);
        if (op == Op::Read && name == "data2.txt") ++out.data2_reads;
        if (op != c.op || name != c.file) return 0;
        const int n = ++calls;
        if (c.mishap == Mishap::None) return 0;
        if (n == failing_next) return ENOSPC;
        if (n != call) return 0;
        out.fired = true;
        if (c.mishap == Mishap::InPart && count != nullptr && *count > 1) {
          *count /= 2;
          failing_next = n + 1;
          return 0;
        }
        return EIO;
      });
      rt::ScopedReportHandler handler([&](const rt::Report& r) {
        std::lock_guard lock(mu);
        out.reports.push_back(shown(r));
        return rt::Choice::Ignore;
      });
      rt::Runtime rt;
      try {
        steps(rt);
      } catch (const rt::RunAborted&) {
        out.aborted = true;
      }
    }
    fs::current_path(home_);
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      if (!entry.is_regular_file()) continue;
      const std::string name = fs::relative(entry.path(), dir.path()).string();
      std::string bytes = testing_util::read_file(entry.path());
      out.files[name] = name.ends_with(".dbf") ? undated(std::move(bytes)) : std::move(bytes);
    }
    return out;
  }

  fs::path home_ = fs::current_path();
};

TEST_P(FileFeedConversionTest, LeavesWhatTheStepsInTurnLeave) {
  const ConversionCase& c = GetParam();
  const testing_util::Watchdog watchdog(std::string("conversion case ") + c.name);
  const int writes = writes_of_data2();
  ASSERT_EQ(writes, 3) << "the export no longer makes data2.txt in three writes";
  const int call = c.call == 0 ? writes : c.call;

  const RunResult fed = run(c, call, [](rt::Runtime& rt) { conv::convert(rt); });
  const RunResult in_turn = run(c, call, [](rt::Runtime& rt) {
    testing_util::convert_in_turn(rt);
  });
  EXPECT_FALSE(fed.aborted);
  EXPECT_FALSE(in_turn.aborted);
  if (c.mishap != Mishap::None) {
    EXPECT_TRUE(fed.fired);
    EXPECT_TRUE(in_turn.fired);
    EXPECT_FALSE(in_turn.reports.empty());
  } else {
    EXPECT_TRUE(in_turn.reports.empty());
    // data2.txt went to the line table through the feed alone.
    EXPECT_EQ(fed.data2_reads, 0);
  }
  EXPECT_EQ(fed.reports, in_turn.reports);

  std::vector<std::string> fed_names, in_turn_names;
  for (const auto& [name, bytes] : fed.files) fed_names.push_back(name);
  for (const auto& [name, bytes] : in_turn.files) in_turn_names.push_back(name);
  ASSERT_EQ(fed_names, in_turn_names);
  for (const auto& [name, bytes] : in_turn.files) {
    const std::string& other = fed.files.at(name);
    EXPECT_TRUE(other == bytes) << name << " " << first_difference(bytes, other);
  }
  // The export gave the steps something to do.
  if (c.op == Op::Write) {
    ASSERT_TRUE(in_turn.files.contains("data.dbf"));
    EXPECT_GT(rows_in(in_turn.files.at("data.dbf")), c.mishap == Mishap::None ? 20000u : 1000u);
  }
}

INSTANTIATE_TEST_SUITE_P(FileFeed, FileFeedConversionTest, ::testing::ValuesIn(kConversionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An Abort at the normaliser leaves the files an earlier run left in the
// directory as they were (but data2.txt, which it was writing): generate,
// which empties the tables, must not have gone ahead of it there. The line
// table goes beside the normaliser only where no such table is.
TEST(FileFeedEarlierRunTest, AnAbortAtTheNormaliserLeavesAnEarlierRunsFiles) {
  const testing_util::Watchdog watchdog("earlier run");
  const fs::path home = fs::current_path();
  testing_util::TempDir dir;
  testing_util::write_file(dir / "data.txt", conversion_export());
  fs::current_path(dir.path());
  auto snapshot = [&] {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.is_regular_file()) files[entry.path().filename().string()] = testing_util::read_file(entry.path());
    }
    return files;
  };
  {
    rt::ScopedReportHandler handler([](const rt::Report& r) {
      ADD_FAILURE() << "unexpected report " << shown(r);
      return rt::Choice::Abort;
    });
    rt::Runtime rt;
    conv::convert(rt);
  }
  const std::map<std::string, std::string> before = snapshot();
  ASSERT_TRUE(before.contains("core.dbf"));

  std::atomic<int> writes{0};
  std::atomic<int> reports{0};
  bool aborted = false;
  {
    ScopedHook hook([&](Op op, const std::string& path, size_t*) {
      return op == Op::Write && base_name(path) == "data2.txt" && ++writes == 2 ? EIO : 0;
    });
    rt::ScopedReportHandler handler([&](const rt::Report&) {
      ++reports;
      return rt::Choice::Abort;
    });
    rt::Runtime rt;
    try {
      conv::convert(rt);
    } catch (const rt::RunAborted&) {
      aborted = true;
    }
  }
  fs::current_path(home);
  EXPECT_TRUE(aborted);
  EXPECT_EQ(reports.load(), 1);
  std::map<std::string, std::string> after = snapshot();
  ASSERT_TRUE(after.contains("data2.txt"));
  after.erase("data2.txt");
  std::map<std::string, std::string> expected = before;
  expected.erase("data2.txt");
  ASSERT_EQ(after.size(), expected.size());
  for (const auto& [name, bytes] : expected) {
    ASSERT_TRUE(after.contains(name)) << name;
    EXPECT_TRUE(after.at(name) == bytes) << name << " changed";
  }
}

}  // namespace
