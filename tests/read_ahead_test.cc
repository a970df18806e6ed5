// Sweeps over files of several windows, where the next window is read ahead
// on another thread: the bytes read, the reports of failed reads and where
// they come, and the bytes written are those of the same sweeps without
// reading ahead.
#include <errno.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "runtime/error.h"
#include "runtime/paged_file.h"
#include "runtime/sysfile.h"
#include "table_fixture.h"

namespace {

using namespace tabletest;
using std::string;

constexpr size_t kWindow = rt::PagedFile::window_size();

class ReadAheadTest : public TableDirTest {
 protected:
  ReadAheadTest() {
    std::mt19937 rng(5);
    content_.resize(5 * kWindow + 12345);
    for (char& c : content_) c = char('a' + rng() % 26);
  }
  ~ReadAheadTest() override { rt::PagedFile::set_reading_ahead(true); }

  // What a sweep saw: each access's bytes, and the accesses at which a
  // report came.
  struct Seen {
    std::vector<string> reads;
    std::vector<size_t> reported_at;
    bool operator==(const Seen&) const = default;
  };

  enum class Way { Rows, Views, BigRows, BackAndForth, WriteHalfway, WriteAsideHalfway };

  // Sweeps f.bin the given way, reading ahead or not; the first read at
  // fail_at fails once. Reads are picked by where they read: reads ahead of
  // a sweep go out side by side, in any order. offsets, when given, gets
  // where each read read.
  Seen sweep(Way way, bool ahead, uint64_t fail_at = UINT64_MAX, std::vector<uint64_t>* offsets = nullptr) {
    spit("f.bin", content_);
    rt::PagedFile::set_reading_ahead(ahead);
    bool failed = false;
    rt::sys::FaultHook previous = rt::sys::set_fault_hook([&](rt::sys::Op op, const string& path, size_t*) {
      if (op != rt::sys::Op::Read || path.find("f.bin") == string::npos) return 0;
      if (offsets) offsets->push_back(rt::sys::fault_offset());
      if (failed || rt::sys::fault_offset() != fail_at) return 0;
      failed = true;
      return EIO;
    });
    reports_.clear();
    Seen seen;
    {
      auto f = rt::PagedFile::open("f.bin", false);
      EXPECT_NE(f, nullptr);
      auto take = [&](uint64_t off, size_t n) {
        const size_t before = reports_.size();
        string got(n, '?');
        if (way == Way::Views) {
          const char* v = f->view(off, n);
          got = v ? string(v, n) : string("(none)");
        } else {
          got.resize(f->read(off, got.data(), n));
        }
        seen.reads.push_back(got);
        if (reports_.size() != before) seen.reported_at.push_back(seen.reads.size() - 1);
      };
      const size_t row = way == Way::BigRows ? 4099 : 214;
      for (uint64_t off = 0; off < content_.size(); off += row) {
        take(off, row);
        if (way == Way::BackAndForth && off / row % 3000 == 2999) take(off - 5 * row, row);
        if (off / row == 12000) {
          // Into the next window, which is being read ahead (given the time
          // to be read whole first), before the sweep gets there: through
          // the window, or beside it straight to the file.
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          if (way == Way::WriteHalfway) f->write(off + kWindow - 1000, "WRITTEN", 7);
          if (way == Way::WriteAsideHalfway) f->write_aside(off + kWindow - 1000, "WRITTEN", 7);
        }
      }
    }
    rt::sys::set_fault_hook(std::move(previous));
    return seen;
  }

  string content_;
};

TEST_F(ReadAheadTest, SweepsSeeWhatTheyWouldWithoutIt) {
  for (Way way : {Way::Rows, Way::Views, Way::BigRows, Way::BackAndForth, Way::WriteHalfway, Way::WriteAsideHalfway}) {
    SCOPED_TRACE(int(way));
    const Seen without = sweep(way, false);
    const string file_without = slurp("f.bin");
    const Seen with = sweep(way, true);
    EXPECT_TRUE(with == without);
    EXPECT_EQ(slurp("f.bin"), file_without);
    EXPECT_TRUE(without.reported_at.empty());
    if (way == Way::Rows) {
      string joined;
      for (const string& r : with.reads) joined += r;
      EXPECT_TRUE(joined == content_);
    }
  }
  EXPECT_NE(slurp("f.bin").find("WRITTEN"), string::npos);
}

// A read that fails is reported when the sweep reaches its window, never
// earlier, and the access after it reads again: one report, at the same
// access, and the same bytes, whichever read of the sweep it is (later
// windows are read ahead two at a time, side by side).
TEST_F(ReadAheadTest, AFailedReadIsReportedWhereTheSweepReachesIt) {
  std::vector<uint64_t> offsets;
  sweep(Way::Rows, false, UINT64_MAX, &offsets);
  ASSERT_GE(offsets.size(), 6u);
  for (int fail : {1, 2, 3, 4, 6}) {
    SCOPED_TRACE(fail);
    const Seen without = sweep(Way::Rows, false, offsets[size_t(fail - 1)]);
    const Seen with = sweep(Way::Rows, true, offsets[size_t(fail - 1)]);
    ASSERT_EQ(without.reported_at.size(), 1u);
    EXPECT_EQ(with.reported_at, without.reported_at);
    EXPECT_TRUE(with.reads == without.reads);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].description, "Read error");
  }
}

}  // namespace
