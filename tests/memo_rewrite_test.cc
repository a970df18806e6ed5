// A table remembers where its last memo write ended instead of reading the
// memo back before the next write to it. The memo file must hold the same
// bytes as when every write finds the old memo's extent by reading it: here
// a second table is closed and opened again before each write, so that it
// knows nothing of earlier writes.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "table_fixture.h"

namespace {

using std::string;
using tabletest::slurp;

class MemoRewriteTest : public tabletest::TableDirTest {};

constexpr int kRows = 5;

// The next text for a row: mostly the old one grown, as a field joined line
// by line grows; sometimes shorter, blank, empty, or holding the memo
// terminator or a zero byte.
string next_text(std::mt19937& rng, const string& old) {
  auto piece = [&rng](size_t n) {
    string s;
    for (size_t i = 0; i < n; ++i) s += char('a' + rng() % 26);
    return s;
  };
  switch (rng() % 10) {
    case 0: return old.substr(0, old.size() / 2);
    case 1: return string(rng() % 40, ' ');
    case 2: return "";
    case 3: return old + piece(rng() % 300) + '\x1a' + piece(rng() % 700);
    case 4: return old + piece(rng() % 100) + '\0' + piece(10);
    case 5: return piece(rng() % 1500);
    default: return old + piece(rng() % 400);
  }
}

TEST_F(MemoRewriteTest, SameBytesAsWritesThatReadTheOldMemo) {
  for (const char* name : {"kept", "reopened"}) {
    rt::Table t;
    t.create(name, {{"k", 'C', 4, 0}, {"m", 'M', 10, 0}});
    for (int r = 0; r < kRows; ++r) t.append();
  }
  rt::Table kept;
  kept.open("kept");
  std::mt19937 rng(14);
  std::vector<string> texts(kRows);
  for (int step = 0; step < 400; ++step) {
    uint32_t row = 1 + (rng() % 4 == 0 ? rng() % kRows : step / 40 % kRows);  // mostly one row at a time
    texts[row - 1] = next_text(rng, texts[row - 1]);
    kept.go_to(row);
    kept.put_memo(1, texts[row - 1]);

    rt::Table reopened;
    reopened.open("reopened");
    reopened.go_to(row);
    reopened.put_memo(1, texts[row - 1]);
  }
  kept.close();
  EXPECT_TRUE(codes().empty());
  const string a = slurp("kept.dbt"), b = slurp("reopened.dbt");
  EXPECT_EQ(a.size(), b.size());
  EXPECT_TRUE(a == b);
  // The rows (after the header) point at the same blocks.
  const string ta = slurp("kept.dbf"), tb = slurp("reopened.dbf");
  const size_t header = 32 * 2 + 33;
  ASSERT_EQ(ta.size(), tb.size());
  EXPECT_EQ(ta.substr(header), tb.substr(header));
}

// A memo told how much of its text it holds already writes only the rest
// when it stays in its blocks. The files must be those of writing the whole
// text every time, for texts that grow, shrink, move to new blocks, hold the
// terminator or a zero byte, and for rows taken in turn.
TEST_F(MemoRewriteTest, GrownTextLeavesTheBytesOfWholeWrites) {
  for (const char* name : {"grown", "whole"}) {
    rt::Table t;
    t.create(name, {{"k", 'C', 4, 0}, {"m", 'M', 10, 0}});
    for (int r = 0; r < kRows; ++r) t.append();
  }
  rt::Table grown, whole;
  grown.open("grown");
  whole.open("whole");
  std::mt19937 rng(2026);
  std::vector<string> texts(kRows);
  for (int step = 0; step < 3000; ++step) {
    uint32_t row = 1 + (rng() % 8 == 0 ? rng() % kRows : step / 60 % kRows);
    const string& old = texts[row - 1];
    string next = next_text(rng, old);
    size_t same = 0;
    while (same < old.size() && same < next.size() && old[same] == next[same]) ++same;
    size_t kept = rng() % 4 == 0 ? rng() % (same + 1) : same;
    grown.go_to(row);
    grown.put_memo_grown(1, next, kept);
    whole.go_to(row);
    whole.put_memo(1, next);
    texts[row - 1] = next;
    ASSERT_EQ(grown.memo(1), whole.memo(1)) << "step " << step;
  }
  grown.close();
  whole.close();
  EXPECT_TRUE(codes().empty());
  EXPECT_TRUE(slurp("grown.dbt") == slurp("whole.dbt"));
  const size_t header = 32 * 2 + 33;
  EXPECT_EQ(slurp("grown.dbf").substr(header), slurp("whole.dbf").substr(header));
}

}  // namespace
