// The abstracts handed from the field pass to the abstract export's two
// readers: each takes them in the order handed over, as they come; the
// handing stops at the first row out of order or once the texts waiting
// would pass the budget, and each reader is told where to go on in core.
#include "converter/abstract_feed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "watchdog.h"

namespace {

// What one reader takes: each row as "key:abstract".
std::vector<std::string> taken_from(conv::AbstractFeed& feed, conv::AbstractFeed::Rest* rest,
                                    conv::AbstractFeed::Reader reader = conv::AbstractFeed::kFiles) {
  std::vector<std::string> out;
  *rest = feed.each(reader, [&](std::string_view key, std::string_view text) {
    out.push_back(std::string(key) + ":" + std::string(text));
  });
  return out;
}

// Both readers take the rows one after the other; the second's must match.
std::vector<std::string> taken_by_both(conv::AbstractFeed& feed, conv::AbstractFeed::Rest* rest) {
  conv::AbstractFeed::Rest lines_rest;
  std::vector<std::string> lines = taken_from(feed, &lines_rest, conv::AbstractFeed::kLines);
  std::vector<std::string> files = taken_from(feed, rest, conv::AbstractFeed::kFiles);
  EXPECT_EQ(lines, files);
  EXPECT_EQ(lines_rest.next_row, rest->next_row);
  EXPECT_EQ(lines_rest.whole, rest->whole);
  return files;
}

TEST(AbstractFeedTest, RowsComeInOrderUntilTheHandingStops) {
  struct Case {
    const char* name;
    std::vector<uint32_t> rows;  // handed over in this order, row r with the key "n<r>" and text "r<r>"
    size_t budget;
    std::vector<std::string> taken;
    uint32_t next_row;
  };
  const Case cases[] = {
      {"none", {}, 1024, {}, 1},
      {"in order", {1, 2, 3}, 1024, {"n1:r1", "n2:r2", "n3:r3"}, 4},
      {"a row left out", {1, 2, 4, 5}, 1024, {"n1:r1", "n2:r2"}, 3},
      {"a row twice", {1, 1, 2}, 1024, {"n1:r1"}, 2},
      {"not from the first", {2, 3}, 1024, {}, 1},
      // Each row costs its key, its text and four bytes each: two fit in 24.
      {"over the budget", {1, 2, 3, 4}, 24, {"n1:r1", "n2:r2"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    conv::AbstractFeed feed(c.budget);
    for (uint32_t r : c.rows) feed.left(r, "n" + std::to_string(r), "r" + std::to_string(r));
    feed.end(true);
    conv::AbstractFeed::Rest rest;
    EXPECT_EQ(taken_by_both(feed, &rest), c.taken);
    EXPECT_FALSE(rest.cancelled);
    EXPECT_TRUE(rest.whole);
    EXPECT_EQ(rest.next_row, c.next_row);
  }
}

TEST(AbstractFeedTest, TheEndTellsWhetherTheRowsAreToBeTrusted) {
  conv::AbstractFeed feed;
  feed.left(1, "n1", "a");
  feed.end(false);
  conv::AbstractFeed::Rest rest;
  taken_by_both(feed, &rest);
  EXPECT_FALSE(rest.whole);
}

// Both readers take rows while the field pass still hands them over, block
// after block, each at its own pace; a block is given up once both have
// taken it. With a small budget the handing may stop early, but what each
// takes is always the first rows in order, and each goes on after them.
TEST(AbstractFeedTest, TheReadersTakeRowsAsTheyCome) {
  const testing_util::Watchdog watchdog("AbstractFeedTest.TheReadersTakeRowsAsTheyCome");
  const uint32_t rows = 20000;
  const std::string text(100, 't');
  for (size_t budget : {conv::AbstractFeed::kBudget, size_t(200 * 1024)}) {
    SCOPED_TRACE(budget);
    conv::AbstractFeed feed(budget);
    std::vector<std::string> lines, files;
    conv::AbstractFeed::Rest lines_rest, files_rest;
    std::thread lines_reader([&] { lines = taken_from(feed, &lines_rest, conv::AbstractFeed::kLines); });
    std::thread files_reader([&] {
      files = taken_from(feed, &files_rest, conv::AbstractFeed::kFiles);
    });
    for (uint32_t r = 1; r <= rows; ++r) {
      feed.left(r, "n" + std::to_string(r), text + std::to_string(r));
      // Now and then the readers get ahead and wait for blocks.
      if (r % 2000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    feed.end(true);
    lines_reader.join();
    files_reader.join();
    ASSERT_EQ(lines, files);
    ASSERT_EQ(files_rest.next_row, lines_rest.next_row);
    ASSERT_EQ(files_rest.next_row - 1, files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      ASSERT_EQ(files[i], "n" + std::to_string(i + 1) + ":" + text + std::to_string(i + 1));
    }
    // All of them fit in the larger budget, waiting or not.
    if (budget == conv::AbstractFeed::kBudget) EXPECT_EQ(files.size(), rows);
  }
}

TEST(AbstractFeedTest, AnEndingRunStopsTheWait) {
  const testing_util::Watchdog watchdog("AbstractFeedTest.AnEndingRunStopsTheWait");
  conv::AbstractFeed feed;
  conv::AbstractFeed::Rest rest;
  conv::AbstractFeed::Rest other;
  std::thread lines_reader([&] { taken_from(feed, &other, conv::AbstractFeed::kLines); });
  std::thread files_reader([&] { taken_from(feed, &rest, conv::AbstractFeed::kFiles); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  feed.cancel();
  lines_reader.join();
  files_reader.join();
  EXPECT_TRUE(rest.cancelled);
  EXPECT_TRUE(other.cancelled);
}

}  // namespace
