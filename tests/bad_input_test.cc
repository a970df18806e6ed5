// Damaged and foreign files: each gives an error report or a defined result,
// never a crash or a read outside the data (the sanitizers watch).
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <string>
#include <vector>

#include "runtime/error.h"
#include "runtime/runtime.h"
#include "runtime/table.h"
#include "table_fixture.h"

namespace {

using namespace tabletest;
using std::string;

class BadInputTest : public TableDirTest {
 protected:
  // A valid 3-row table t.dbf (C5, N4, M) with memos, and its bytes.
  void make_good() {
    rt::Table t;
    t.create("t", {{"c", 'C', 5, 0}, {"n", 'N', 4, 0}, {"m", 'M', 10, 0}});
    for (int i = 1; i <= 3; ++i) {
      t.append();
      t.put("c", "row" + std::to_string(i));
      t.put("n", double(i));
      t.put("m", string(size_t(i) * 400, char('a' + i)));
    }
    t.close();
    good_ = slurp("t.dbf");
    good_memo_ = slurp("t.dbt");
  }
  // Opens t.dbf and walks it: every field of every row read, to the end.
  // Returns the rows seen.
  int walk(rt::Table& t) {
    t.open("t");
    if (!t.is_open()) return -1;
    int rows = 0;
    for (t.go_top(); !t.eof() && rows < 100000; t.skip()) {
      for (size_t f = 0; f < t.fields().size(); ++f) {
        (void)t.raw(int(f));
        (void)t.text(int(f));
        (void)t.number(int(f));
      }
      ++rows;
    }
    return rows;
  }
  string good_, good_memo_;
};

TEST_F(BadInputTest, FilesThatAreNotTablesAreRefused) {
  const string cases[] = {
      "",                                                   // empty
      "hello, this is a text file and not a table at all",  // text
      string("\x03\x7c\x03", 3),                            // shorter than a header
      string(32, '\x03'),                                   // lengths 0x0303 beyond the file
  };
  for (const string& bytes : cases) {
    spit("t.dbf", bytes);
    reports_.clear();
    rt::Table t;
    EXPECT_EQ(walk(t), -1) << bytes.size();
    EXPECT_EQ(codes(), std::vector<int>{rt::kErrRead}) << bytes.size();
    // Operations on the slot that stayed closed report and do nothing.
    reports_.clear();
    t.append();
    t.put("c", "x");
    t.skip();
    t.pack();
    t.create_index("i", "c");
    EXPECT_EQ(reports_.size(), 5u);
    EXPECT_FALSE(fs::exists("i.idx"));
  }
}

TEST_F(BadInputTest, DirectoryNamedLikeATable) {
  fs::create_directory("t.dbf");
  rt::Table t;
  t.open("t");
  EXPECT_FALSE(t.is_open());
  EXPECT_EQ(codes(), std::vector<int>{rt::kErrOpen});
}

TEST_F(BadInputTest, TruncatedTableKeepsItsWholeRecords) {
  make_good();
  const int hlen = u16(good_, 8), rlen = u16(good_, 10);
  // Cut in the middle of the third record.
  spit("t.dbf", good_.substr(0, hlen + 2 * rlen + rlen / 2));
  rt::Table t;
  EXPECT_EQ(walk(t), 2);
  EXPECT_EQ(codes(), std::vector<int>{rt::kErrRead});
  EXPECT_EQ(t.reccount(), 2u);
  // Appending after Ignore goes on from the whole records.
  t.append();
  t.put("c", "new");
  t.close();
  string bytes = slurp("t.dbf");
  EXPECT_EQ(bytes.size(), size_t(hlen + 3 * rlen));
  EXPECT_EQ(u32(bytes, 4), 3u);
  EXPECT_EQ(bytes.substr(hlen + 2 * rlen, 4), " new");
}

TEST_F(BadInputTest, HeaderLengthsThatDisagreeWithTheFile) {
  make_good();
  struct Case {
    const char* name;
    void (*patch)(string&);
    int rows;  // -1: refused
  };
  const Case cases[] = {
      {"header length beyond the file", [](string& b) { set16(b, 8, 60000); }, -1},
      {"header length below 33", [](string& b) { set16(b, 8, 20); }, -1},
      {"record length zero", [](string& b) { set16(b, 10, 0); }, -1},
      {"fields longer than the record", [](string& b) { set16(b, 10, 5); }, -1},
      {"record count beyond the file", [](string& b) { set32(b, 4, 0xFFFFFFFF); }, 3},
      {"record length larger than the records",
       [](string& b) { set16(b, 10, uint16_t(u16(b, 10) * 2)); }, 1},
      {"header length past the descriptors",
       [](string& b) { set16(b, 8, uint16_t(u16(b, 8) + 10)); }, 2},
  };
  for (const Case& c : cases) {
    string bytes = good_;
    c.patch(bytes);
    spit("t.dbf", bytes);
    reports_.clear();
    rt::Table t;
    int rows = walk(t);
    EXPECT_EQ(rows, c.rows) << c.name;
    if (c.rows < 0) {
      EXPECT_EQ(codes(), std::vector<int>{rt::kErrRead}) << c.name;
    }
  }
}

TEST_F(BadInputTest, DescriptorsWithoutTerminatorOrWithForeignTypes) {
  make_good();
  string bytes = good_;
  bytes[32 + 11] = 'D';       // a date field in place of C
  bytes[32 + 3 * 32] = 'X';   // the terminator overwritten
  spit("t.dbf", bytes);
  rt::Table t;
  EXPECT_EQ(walk(t), 3);
  t.go_top();
  t.put("c", "x");  // not a character field now
  EXPECT_EQ(reports_.size(), 1u);
}

TEST_F(BadInputTest, MemoBlockNumbersOutsideTheMemoFile) {
  make_good();
  const int hlen = u16(good_, 8);
  const int memo_at = 1 + 5 + 4;
  const string fields[] = {"    999999", "9999999999", "  1 2 3   ", "\t\t\t\t\t\t\t\t\t7"};
  for (const string& f : fields) {
    string bytes = good_;
    bytes.replace(hlen + memo_at, 10, f);
    spit("t.dbf", bytes);
    reports_.clear();
    rt::Table t;
    t.open("t");
    string text = t.text("m");
    EXPECT_TRUE(reports_.empty()) << f;
    if (f == "  1 2 3   ") {
      EXPECT_EQ(text, string(400, 'b')) << f;  // the number that the text begins with
    } else {
      EXPECT_EQ(text, "") << f;
    }
    // Rewriting such a memo puts it at the next free block.
    t.put("m", "fresh");
    EXPECT_EQ(t.text("m"), "fresh") << f;
    t.close();
    spit("t.dbt", good_memo_);
  }
}

TEST_F(BadInputTest, MissingOrShortMemoFile) {
  make_good();
  fs::remove("t.dbt");
  rt::Table t;
  t.open("t");
  EXPECT_TRUE(t.is_open());
  EXPECT_EQ(codes(), std::vector<int>{rt::kErrOpen});
  EXPECT_EQ(t.text("m"), "");
  reports_.clear();
  t.put("m", "x");  // nowhere to write it
  EXPECT_EQ(reports_.size(), 1u);
  t.close();

  spit("t.dbt", "\x05");  // shorter than its header
  reports_.clear();
  t.open("t");
  EXPECT_TRUE(reports_.empty());
  EXPECT_EQ(t.text("m"), "");
  t.put("m", "hello");
  EXPECT_EQ(t.text("m"), "hello");
  EXPECT_TRUE(reports_.empty());
}

TEST_F(BadInputTest, AbortOnADamagedTableEndsTheRun) {
  spit("t.dbf", "not a table");
  answer_ = rt::Choice::Abort;
  rt::Runtime rt;
  EXPECT_THROW(rt.use("t"), rt::RunAborted);
  EXPECT_FALSE(rt.cur().is_open());
}

// Random damage: bytes of a good table and memo file replaced at random; the
// table is opened, walked, written, packed and closed under Ignore.
TEST_F(BadInputTest, RandomDamageNeverCrashes) {
  make_good();
  std::mt19937 rng(20240303);
  for (int round = 0; round < 400; ++round) {
    string bytes = good_;
    string memo = good_memo_;
    int hits = 1 + int(rng() % 6);
    for (int h = 0; h < hits; ++h) {
      // Mostly the header and descriptors, where damage matters most.
      size_t at = rng() % 3 ? rng() % std::min<size_t>(bytes.size(), 160) : rng() % bytes.size();
      bytes[at] = char(rng());
    }
    if (round % 3 == 0) bytes.resize(rng() % bytes.size());
    if (round % 5 == 0) memo[rng() % memo.size()] = char(rng());
    if (round % 7 == 0) memo.resize(rng() % memo.size());
    spit("t.dbf", bytes);
    spit("t.dbt", memo);
    rt::Table t;
    walk(t);
    if (t.is_open()) {
      t.go_top();
      if (!t.fields().empty()) {
        t.put_text(0, "zz");
        t.put_number(0, 12);
        t.put_memo(0, "memo");
      }
      t.append();
      for (size_t f = 0; f < t.fields().size(); ++f) t.put_memo(int(f), "after");
      t.go_to(1);
      t.mark_deleted();
      if (!t.fields().empty()) t.create_index("i", t.fields()[0].name);
      t.seek("r");
      t.pack();
      walk(t);
      t.close();
    }
  }
  SUCCEED();
}

TEST_F(BadInputTest, ImportOfBinaryBytes) {
  string junk;
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) junk += char(rng());
  spit("junk.txt", junk);
  {
    rt::Table t;
    t.create("data", line_layout());
  }
  rt::Runtime rt;
  rt.use("data");
  rt.append_sdf("junk.txt");
  EXPECT_TRUE(reports_.empty());
  size_t lf = 0;
  for (char c : junk) lf += c == '\n';
  EXPECT_GE(rt.cur().reccount(), lf);
  EXPECT_LE(rt.cur().reccount(), lf + 1 + junk.size() / 1241);
}

// A write that fails (here: past the file size limit, as on a full disk)
// goes to the report instead of passing in silence.
TEST_F(BadInputTest, FailingWriteReports) {
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_signal = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  {
    rt::Table t;
    t.create("t", line_layout());
    for (int i = 0; i < 1000 && reports_.empty(); ++i) {
      t.append();
      t.put("data", "row");
    }
    t.close();
  }
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_signal);
  ASSERT_FALSE(reports_.empty());
  EXPECT_EQ(reports_[0].code, rt::kErrWrite);
  EXPECT_NE(reports_[0].detail.find("t.dbf"), string::npos);
}

}  // namespace
