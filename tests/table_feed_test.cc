// A table read as another thread appends to it must give its reader the
// rows, row count and header a fresh open after the writer's close gives,
// whatever the writer met: rows appended one by one or in batches, slowly
// or at once, a write that failed or went out in part, a writer that never
// began appending, one that stops short (the reader then throws RunAborted
// rather than wait), and a table so small that the writer closes it while
// the reader opens it.
#include "runtime/table_feed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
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
using rt::sys::Op;
using namespace std::chrono_literals;

constexpr const char* kTable = "lines";

// Row i's text: its number first, so that a row read out of place shows.
std::string text_of(uint32_t i) {
  std::string t = "row " + std::to_string(i) + " of the table being written";
  t.resize(20 + i * 37 % 180, char('a' + i % 26));
  return t;
}
std::string tag_of(uint32_t i) { return i % 5 == 0 ? "PT " : "AB" + std::to_string(i % 10); }

enum class Append { OneByOne, Batches };
enum class Pace { AtOnce, Slow };
enum class Mishap {
  None,
  Fails,   // one write of the table fails (EIO)
  InPart,  // one goes out in part, then ENOSPC
};

struct Case {
  const char* name;
  uint32_t rows;
  Append append;
  Pace pace;
  Mishap mishap;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A window holds about 2,450 rows: most cases reach over several.
const Case kCases[] = {
    {"Empty", 0, Append::Batches, Pace::AtOnce, Mishap::None},
    {"OneRow", 1, Append::OneByOne, Pace::AtOnce, Mishap::None},
    {"FewRows", 7, Append::OneByOne, Pace::Slow, Mishap::None},
    {"WindowsInBatches", 12000, Append::Batches, Pace::AtOnce, Mishap::None},
    {"WindowsOneByOne", 12000, Append::OneByOne, Pace::AtOnce, Mishap::None},
    {"WindowsSlowly", 9000, Append::Batches, Pace::Slow, Mishap::None},
    {"WriteFails", 12000, Append::Batches, Pace::Slow, Mishap::Fails},
    {"WriteGoesOutInPart", 12000, Append::OneByOne, Pace::Slow, Mishap::InPart},
};

// What a reader saw: each row's bytes, in order, and the count at the end.
struct Seen {
  std::vector<std::string> rows;
  uint32_t reccount = 0;
};

// Reads every row the way the passes do: stepping, stepping back a row
// and on again, and passing over rows with skip_until.
Seen read_all(rt::Table& t, uint32_t seed) {
  Seen seen;
  std::mt19937 pick(seed);
  t.go_top();
  while (!t.eof()) {
    seen.rows.emplace_back(t.raw_row());
    switch (pick() % 4) {
      case 0: {
        const uint32_t here = t.recno();
        t.skip();
        if (!t.eof()) t.go_to(here);
        t.skip();
        break;
      }
      case 1:
        // Every row passed over is seen; it stops at a record start.
        t.skip_until([&](std::string_view row) {
          if (row.substr(1 + 210) == "PT ") return true;
          seen.rows.emplace_back(row);
          return false;
        });
        break;
      default:
        t.skip();
    }
  }
  seen.reccount = t.reccount();
  return seen;
}

class TableFeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override { fs::current_path(old_cwd_); }

  // Creates the table and appends the rows, telling the feed, on this
  // thread; then closes it and says so.
  static void write_table(const Case& c, rt::TableFeed& feed, bool feed_rows = true) {
    rt::Table t;
    t.create(kTable, line_layout());
    if (feed_rows) t.feed_rows(std::shared_ptr<rt::TableFeed>(&feed, [](rt::TableFeed*) {}));
    uint32_t done = 0;
    while (done < c.rows) {
      if (c.append == Append::Batches) {
        const rt::Table::RowRoom room = t.room_to_append(std::min<size_t>(c.rows - done, 700));
        ASSERT_GT(room.count, 0u);
        for (size_t k = 0; k < room.count; ++k) {
          char* row = room.rows + k * size_t(t.record_length());
          std::memset(row, ' ', size_t(t.record_length()));
          const std::string text = text_of(done + uint32_t(k));
          const std::string tag = tag_of(done + uint32_t(k));
          std::memcpy(row + 1, text.data(), text.size());
          std::memcpy(row + 1 + 210, tag.data(), tag.size());
        }
        t.append_built(room.count);
        done += uint32_t(room.count);
      } else {
        t.append();
        t.put_text(0, text_of(done));
        t.put_text(1, tag_of(done));
        ++done;
      }
      if (c.pace == Pace::Slow && done % 600 < (c.append == Append::Batches ? 700u : 1u)) {
        std::this_thread::sleep_for(2ms);
      }
    }
    t.close();
    feed.closed();
  }

  // A fresh open's rows, once everything is written.
  static Seen read_fresh() {
    rt::Table t;
    t.open(kTable);
    Seen seen;
    for (t.go_top(); !t.eof(); t.skip()) seen.rows.emplace_back(t.raw_row());
    seen.reccount = t.reccount();
    return seen;
  }

  std::vector<rt::Report> reports() {
    std::lock_guard lock(mu_);
    return reports_;
  }

  testing_util::TempDir dir_;
  fs::path old_cwd_;
  std::mutex mu_;
  std::vector<rt::Report> reports_;
  rt::ScopedReportHandler handler_{[this](const rt::Report& r) {
    std::lock_guard lock(mu_);
    reports_.push_back(r);
    return rt::Choice::Ignore;
  }};
};

class TableFeedCaseTest : public TableFeedTest, public ::testing::WithParamInterface<Case> {};

TEST_P(TableFeedCaseTest, TheReaderSeesWhatAFreshOpenSees) {
  const Case& c = GetParam();
  const testing_util::Watchdog watchdog(std::string("table feed case ") + c.name);
  // The failing write lies past the first window, among the rows.
  std::atomic<int> fired{0};
  std::atomic<bool> failing_next{false};
  rt::sys::FaultHook hook;
  if (c.mishap != Mishap::None) {
    hook = [&](Op op, const std::string& path, size_t* count) {
      if (op != Op::Write || !path.ends_with(std::string(kTable) + ".dbf")) return 0;
      if (failing_next.exchange(false)) return ENOSPC;
      if (fired != 0 || rt::sys::fault_offset() < 700000 || rt::sys::fault_offset() == UINT64_MAX) return 0;
      ++fired;
      if (c.mishap == Mishap::InPart && count != nullptr && *count > 1) {
        *count /= 2;
        failing_next = true;
        return 0;
      }
      return EIO;
    };
  }
  const rt::sys::FaultHook previous = rt::sys::set_fault_hook(hook);

  for (uint32_t round = 0; round < 3; ++round) {
    fired = 0;
    failing_next = false;
    rt::TableFeed feed;
    std::thread writer([&] { write_table(c, feed); });
    Seen followed;
    {
      rt::TableGroup group;  // a work area of its own, as a step beside the writer has
      ASSERT_TRUE(feed.await_appending());
      rt::Table t;
      t.open(kTable, std::shared_ptr<rt::TableFeed>(&feed, [](rt::TableFeed*) {}));
      followed = read_all(t, round);
    }
    writer.join();
    const std::vector<rt::Report> writer_reports = reports();

    const Seen fresh = read_fresh();
    EXPECT_EQ(followed.reccount, fresh.reccount) << "round " << round;
    ASSERT_EQ(followed.rows.size(), fresh.rows.size()) << "round " << round;
    for (size_t i = 0; i < fresh.rows.size(); ++i) {
      ASSERT_EQ(followed.rows[i], fresh.rows[i]) << "row " << i + 1 << ", round " << round;
    }
    if (c.mishap == Mishap::None) {
      EXPECT_EQ(fresh.reccount, c.rows);
      EXPECT_TRUE(writer_reports.empty());
    } else {
      EXPECT_EQ(fired.load(), 1);
      ASSERT_FALSE(writer_reports.empty());
      EXPECT_EQ(writer_reports.front().description, "Write error");
    }
    // The reader raised nothing of its own.
    EXPECT_EQ(reports().size(), writer_reports.size());
    std::lock_guard lock(mu_);
    reports_.clear();
  }
  rt::sys::set_fault_hook(previous);
}

INSTANTIATE_TEST_SUITE_P(TableFeed, TableFeedCaseTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Small tables are closed while the reader opens them: the header then
// counts rows the file held only after the reader looked at its size.
TEST_F(TableFeedTest, ATableClosedAsTheReaderOpensItReadsWhole) {
  const testing_util::Watchdog watchdog("table closed as the reader opens it");
  const Case c{"Five", 5, Append::OneByOne, Pace::AtOnce, Mishap::None};
  for (int round = 0; round < 200; ++round) {
    rt::TableFeed feed;
    std::thread writer([&] { write_table(c, feed); });
    Seen followed;
    {
      rt::TableGroup group;
      feed.await_appending();
      rt::Table t;
      t.open(kTable, std::shared_ptr<rt::TableFeed>(&feed, [](rt::TableFeed*) {}));
      followed = read_all(t, uint32_t(round));
    }
    writer.join();
    ASSERT_EQ(followed.rows.size(), 5u) << "round " << round;
    ASSERT_EQ(followed.reccount, 5u) << "round " << round;
    ASSERT_TRUE(reports().empty()) << "round " << round << ": " << reports().front().detail;
  }
}

// A writer that takes another path never says it appends: the reader opens
// the table once it is closed, and reads it as it stands.
TEST_F(TableFeedTest, AWriterThatNeverAppendsLetsTheReaderInAtTheClose) {
  const testing_util::Watchdog watchdog("writer that never appends");
  const Case c{"Plain", 3000, Append::Batches, Pace::Slow, Mishap::None};
  rt::TableFeed feed;
  std::thread writer([&] { write_table(c, feed, /*feed_rows=*/false); });
  rt::TableGroup group;
  EXPECT_FALSE(feed.await_appending());
  writer.join();
  rt::Table t;
  t.open(kTable, nullptr);
  EXPECT_EQ(read_all(t, 1).rows.size(), 3000u);
}

// A writer that stops short (the run ends) leaves the reader with
// RunAborted, whether it waits to open or for rows.
TEST_F(TableFeedTest, AWriterThatStopsShortAbortsTheReader) {
  const testing_util::Watchdog watchdog("writer that stops short");
  {
    rt::TableFeed feed;
    std::thread stopper([&] {
      std::this_thread::sleep_for(20ms);
      feed.stopped();
    });
    EXPECT_THROW(feed.await_appending(), rt::RunAborted);
    stopper.join();
  }
  {
    rt::TableFeed feed;
    rt::Table w;
    w.create(kTable, line_layout());
    w.feed_rows(std::shared_ptr<rt::TableFeed>(&feed, [](rt::TableFeed*) {}));
    w.append();
    w.put_text(0, "one row, not yet on disk");
    std::thread stopper([&] {
      std::this_thread::sleep_for(20ms);
      feed.stopped();
    });
    {
      rt::TableGroup group;
      ASSERT_TRUE(feed.await_appending());
      rt::Table t;
      EXPECT_THROW(t.open(kTable, std::shared_ptr<rt::TableFeed>(&feed, [](rt::TableFeed*) {})), rt::RunAborted);
    }
    stopper.join();
  }
  {
    // A stop after the close (the run's end) changes nothing for a reader.
    rt::TableFeed feed;
    feed.appending(100);
    feed.closed();
    feed.stopped();
    bool closed = false;
    EXPECT_NO_THROW(feed.await(UINT64_MAX, &closed));
    EXPECT_TRUE(closed);
  }
}

// Anything but reading rows waits for the writer's close: an append by the
// reader lands after every row the writer appended.
TEST_F(TableFeedTest, AReaderThatWritesWaitsForTheClose) {
  const testing_util::Watchdog watchdog("reader that writes");
  const Case c{"Slow", 5000, Append::Batches, Pace::Slow, Mishap::None};
  rt::TableFeed feed;
  std::thread writer([&] { write_table(c, feed); });
  {
    rt::TableGroup group;
    ASSERT_TRUE(feed.await_appending());
    rt::Table t;
    t.open(kTable, std::shared_ptr<rt::TableFeed>(&feed, [](rt::TableFeed*) {}));
    ASSERT_FALSE(t.eof());
    EXPECT_EQ(t.raw(0).substr(0, 6), "row 0 ");
    t.append();
    t.put_text(0, "appended by the reader");
    EXPECT_EQ(t.recno(), c.rows + 1);
    t.close();
  }
  writer.join();
  const Seen fresh = read_fresh();
  ASSERT_EQ(fresh.reccount, c.rows + 1);
  EXPECT_EQ(fresh.rows.back().substr(1, 22), "appended by the reader");
  EXPECT_EQ(fresh.rows[c.rows - 1].substr(1, 9), "row " + std::to_string(c.rows - 1) + " ");
  EXPECT_TRUE(reports().empty());
}

}  // namespace
