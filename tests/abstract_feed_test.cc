// The abstracts handed from the field pass to the abstract export: taken in
// the order handed over, as they come; the handing stops at the first row
// out of order or once the texts waiting would pass the budget, and the
// export is told where to go on in core.
#include "converter/abstract_feed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "watchdog.h"

namespace {

std::vector<std::string> taken_from(conv::AbstractFeed& feed, conv::AbstractFeed::Rest* rest) {
  std::vector<std::string> out;
  *rest = feed.each([&](std::string_view text) { out.emplace_back(text); });
  return out;
}

TEST(AbstractFeedTest, RowsComeInOrderUntilTheHandingStops) {
  struct Case {
    const char* name;
    std::vector<uint32_t> rows;  // handed over in this order, row r with the text "r<r>"
    size_t budget;
    std::vector<std::string> taken;
    uint32_t next_row;
  };
  const Case cases[] = {
      {"none", {}, 1024, {}, 1},
      {"in order", {1, 2, 3}, 1024, {"r1", "r2", "r3"}, 4},
      {"a row left out", {1, 2, 4, 5}, 1024, {"r1", "r2"}, 3},
      {"a row twice", {1, 1, 2}, 1024, {"r1"}, 2},
      {"not from the first", {2, 3}, 1024, {}, 1},
      // Each row costs its text and four bytes: two fit in 12 bytes.
      {"over the budget", {1, 2, 3, 4}, 12, {"r1", "r2"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    conv::AbstractFeed feed(c.budget);
    for (uint32_t r : c.rows) feed.left(r, "r" + std::to_string(r));
    feed.end(true);
    conv::AbstractFeed::Rest rest;
    EXPECT_EQ(taken_from(feed, &rest), c.taken);
    EXPECT_FALSE(rest.cancelled);
    EXPECT_TRUE(rest.whole);
    EXPECT_EQ(rest.next_row, c.next_row);
  }
}

TEST(AbstractFeedTest, TheEndTellsWhetherTheRowsAreToBeTrusted) {
  conv::AbstractFeed feed;
  feed.left(1, "a");
  feed.end(false);
  conv::AbstractFeed::Rest rest;
  taken_from(feed, &rest);
  EXPECT_FALSE(rest.whole);
}

// The export takes rows while the field pass still hands them over, block
// after block; with a small budget the handing may stop early, but what is
// taken is always the first rows in order, and the export goes on after them.
TEST(AbstractFeedTest, TheExportTakesRowsAsTheyCome) {
  const testing_util::Watchdog watchdog("AbstractFeedTest.TheExportTakesRowsAsTheyCome");
  const uint32_t rows = 20000;
  const std::string text(100, 't');
  for (size_t budget : {conv::AbstractFeed::kBudget, size_t(200 * 1024)}) {
    SCOPED_TRACE(budget);
    conv::AbstractFeed feed(budget);
    std::vector<std::string> taken;
    conv::AbstractFeed::Rest rest;
    std::thread exporter([&] { taken = taken_from(feed, &rest); });
    for (uint32_t r = 1; r <= rows; ++r) {
      feed.left(r, text + std::to_string(r));
      // Now and then the export gets ahead and waits for blocks.
      if (r % 2000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    feed.end(true);
    exporter.join();
    ASSERT_EQ(rest.next_row - 1, taken.size());
    for (size_t i = 0; i < taken.size(); ++i) ASSERT_EQ(taken[i], text + std::to_string(i + 1));
    // All of them fit in the larger budget, waiting or not.
    if (budget == conv::AbstractFeed::kBudget) EXPECT_EQ(taken.size(), rows);
  }
}

TEST(AbstractFeedTest, AnEndingRunStopsTheWait) {
  const testing_util::Watchdog watchdog("AbstractFeedTest.AnEndingRunStopsTheWait");
  conv::AbstractFeed feed;
  conv::AbstractFeed::Rest rest;
  std::thread exporter([&] { taken_from(feed, &rest); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  feed.cancel();
  exporter.join();
  EXPECT_TRUE(rest.cancelled);
}

}  // namespace
