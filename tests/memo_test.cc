// Memo file (.dbt) bytes: allocation, rewriting in place or at the next free
// block, the blank-text and 0 exceptions, and reading up to the terminator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/error.h"
#include "runtime/table.h"
#include "table_fixture.h"

namespace {

using namespace tabletest;
using std::string;

// A memo file with no memos yet holds only these four bytes: the next free block, 1, stored low
// byte first, with nothing else of block 0 written.
const string kFreshMemo("\x01\x00\x00\x00", 4);

// Each test starts from a new table in the fixture's working directory, so block numbers and file
// sizes below count from an empty memo file.
class MemoTest : public TableDirTest {
 protected:
  // A table "m" with a character key and one memo field, one blank row.
  void SetUp() override {
    TableDirTest::SetUp();
    // The memo field is declared as lowercase 'm' with length 0; the first test checks that the
    // table stores it as 'M' with width 10.
    t_.create("m", {{"k", 'C', 4, 0}, {"ab", 'm', 0, 0}});
    t_.append();
  }
  // These are the field's ten stored bytes: the memo's block number right-aligned in blanks, or
  // all blanks when the row has no memo.
  string field() const { return string(t_.raw(1)); }
  string dbt() {
    // The table is reopened afterwards so the test can keep writing and reading through t_.
    t_.close();  // the memo bytes reach the file
    string bytes = slurp("m.dbt");
    t_.open("m");
    return bytes;
  }
  rt::Table t_;
};

TEST_F(MemoTest, NewMemoFileHoldsNextFreeBlockOne) {
  EXPECT_EQ(dbt(), kFreshMemo);
  EXPECT_EQ(t_.fields()[1].len, 10);
  EXPECT_EQ(t_.fields()[1].type, 'M');
}

TEST_F(MemoTest, FirstMemoOf300BytesGoesToBlockOne) {
  const string text(300, 'x');
  t_.put("ab", text);
  EXPECT_EQ(field(), "         1");
  string bytes = dbt();
  // There is no padding to a whole block. The file is block 0 (512 bytes), then 300 text bytes,
  // then one terminator byte.
  ASSERT_EQ(bytes.size(), 813u);  // 512 + 300 + 1
  // Block 1 now holds the text and its terminator, so the next free block moves to 2.
  EXPECT_EQ(u32(bytes, 0), 2u);
  EXPECT_EQ(bytes.substr(4, 508), string(508, '\0'));  // the rest of block 0 never written
  EXPECT_EQ(bytes.substr(512, 300), text);
  EXPECT_EQ(byte_at(bytes, 812), 0x1A);
  EXPECT_EQ(t_.text("ab"), text);
}

TEST_F(MemoTest, RewriteStaysWhileItFitsWithItsTerminator) {
  t_.put("ab", string(300, 'x'));
  t_.put("ab", string(511, 'y'));  // 511 + 1 <= 512
  EXPECT_EQ(field(), "         1");
  string bytes = dbt();
  ASSERT_EQ(bytes.size(), 1024u);
  EXPECT_EQ(u32(bytes, 0), 2u);
  EXPECT_EQ(bytes.substr(512, 511), string(511, 'y'));
  EXPECT_EQ(byte_at(bytes, 1023), 0x1A);
  EXPECT_EQ(t_.text("ab"), string(511, 'y'));
}

TEST_F(MemoTest, RewriteOf512BytesMovesToTheNextFreeBlock) {
  t_.put("ab", string(300, 'x'));
  t_.put("ab", string(511, 'y'));
  const string block1 = dbt().substr(512, 512);
  t_.put("ab", string(512, 'z'));
  EXPECT_EQ(field(), "         2");
  string bytes = dbt();
  ASSERT_EQ(bytes.size(), 1024u + 513);
  EXPECT_EQ(u32(bytes, 0), 4u);  // 2 + floor(512 / 512) + 1
  // The old memo's block is not cleared or reused when the memo moves.
  EXPECT_EQ(bytes.substr(512, 512), block1);  // left as it was
  EXPECT_EQ(bytes.substr(1024, 512), string(512, 'z'));
  EXPECT_EQ(byte_at(bytes, 1536), 0x1A);
  EXPECT_EQ(t_.text("ab"), string(512, 'z'));
}

TEST_F(MemoTest, ShorterRewriteKeepsPlaceAndLeavesTheOldTail) {
  t_.put("ab", "abcdefghij");
  t_.put("ab", "XYZ");
  EXPECT_EQ(field(), "         1");
  string bytes = dbt();
  // The shorter text and its terminator overwrite only the start of the block. "efghij" and the
  // old terminator stay in the file, and a read stops at the first terminator.
  EXPECT_EQ(bytes.substr(512), "XYZ\x1A" "efghij\x1A");
  EXPECT_EQ(u32(bytes, 0), 2u);
  EXPECT_EQ(t_.text("ab"), "XYZ");
}

TEST_F(MemoTest, MemoSpanningBlocksCountsItsWholeBlocks) {
  // 1,000 bytes take 2 blocks; a rewrite of 1,023 still fits, 1,024 does not.
  t_.put("ab", string(1000, 'a'));
  // 1,000 bytes plus the terminator span blocks 1 and 2, so the next free block is 3.
  EXPECT_EQ(u32(dbt(), 0), 3u);
  t_.put("ab", string(1023, 'b'));
  EXPECT_EQ(field(), "         1");
  t_.put("ab", string(1024, 'c'));
  // 1,025 bytes go to block 3 and take blocks 3 to 5, giving a next free block of 6 and a file of
  // three earlier blocks plus 1,025 bytes.
  EXPECT_EQ(field(), "         3");
  string bytes = dbt();
  EXPECT_EQ(u32(bytes, 0), 6u);
  EXPECT_EQ(bytes.size(), 3u * 512 + 1025);
  EXPECT_EQ(t_.text("ab"), string(1024, 'c'));
}

TEST_F(MemoTest, MemosOfSeveralRowsFollowOneAnother) {
  t_.put("ab", "first");
  t_.append();
  t_.put("ab", string(700, 's'));
  t_.append();
  t_.put("ab", "third");
  // "first" is in block 1, the 700 bytes are in blocks 2 and 3, and "third" is in block 4, so the
  // next free block is 5.
  EXPECT_EQ(field(), "         4");
  string bytes = dbt();
  EXPECT_EQ(u32(bytes, 0), 5u);
  std::vector<string> got;
  for (t_.go_top(); !t_.eof(); t_.skip()) got.push_back(t_.text("ab"));
  EXPECT_EQ(got, (std::vector<string>{"first", string(700, 's'), "third"}));
}

TEST_F(MemoTest, BlankTextIntoBlankFieldWritesNothing) {
  // Each of these texts (empty, spaces only, and spaces with tabs) counts as blank.
  for (const string& blank : {string(), string("   "), string(" \t \t")}) {
    t_.put("ab", blank);
    EXPECT_EQ(field(), string(10, ' '));
  }
  t_.close();
  EXPECT_EQ(slurp("m.dbt"), kFreshMemo);
  // Nor does it count as a change of the row: append 1 only.
  EXPECT_EQ(byte_at(slurp("m.dbf"), 31), 2);
  // The table is reopened so the fixture's table stays open for the rest of the run.
  t_.open("m");
}

TEST_F(MemoTest, BlankTextIntoFieldWithAMemoIsWritten) {
  t_.put("ab", "old text");
  t_.put("ab", "  ");
  EXPECT_EQ(field(), "         1");
  EXPECT_EQ(t_.text("ab"), "  ");
  t_.put("ab", "");
  EXPECT_EQ(t_.text("ab"), "");
  // Trace: "old text\x1A" is in block 1. Writing "  " overwrites "old" with two blanks and a
  // terminator. Writing "" then puts a terminator at the first byte, which leaves "\x1A \x1A
  // text\x1A".
  EXPECT_EQ(dbt().substr(512), string("\x1A \x1A text\x1A"));
}

TEST_F(MemoTest, FieldHoldingZero) {
  t_.close();
  string bytes = slurp("m.dbf");
  // The single row's memo field is taken to be the last ten bytes of the table file.
  bytes.replace(bytes.size() - 10, 10, "         0");
  spit("m.dbf", bytes);
  t_.open("m");
  EXPECT_EQ(t_.text("ab"), "");  // 0 reads as the empty text
  t_.put("ab", "");              // stays 0, nothing written
  EXPECT_EQ(field(), "         0");
  EXPECT_EQ(dbt(), kFreshMemo);
  t_.put("ab", " ");  // a blank text is written when the field holds a number
  EXPECT_EQ(field(), "         1");
  EXPECT_EQ(t_.text("ab"), " ");
  EXPECT_EQ(u32(dbt(), 0), 2u);
}

TEST_F(MemoTest, TextEndsAtItsFirstZeroByte) {
  // Only "abc" and a terminator are written, which is why the file grows by four bytes.
  t_.put("ab", string("abc\0def", 7));
  EXPECT_EQ(t_.text("ab"), "abc");
  EXPECT_EQ(dbt().size(), 512u + 4);
}

TEST_F(MemoTest, TerminatorInsideTextEndsItWhenRead) {
  // The text is stored as given, terminator included. Only a read cuts it at the first 0x1A.
  t_.put("ab", "abc\x1A" "def");
  EXPECT_EQ(t_.text("ab"), "abc");
  EXPECT_EQ(dbt().substr(512), "abc\x1A" "def\x1A");
}

TEST_F(MemoTest, MemoSurvivesCloseAndOpen) {
  // Here a CR LF pair and bytes above 0x7F come back unchanged, through a new Table object, both
  // by field name and by field index.
  const string text = "line one\r\nline two \xE9\xFC";
  t_.put("ab", text);
  t_.close();
  rt::Table again;
  again.open("m");
  EXPECT_EQ(again.text("ab"), text);
  EXPECT_EQ(again.memo(1), text);
}

// Memo files written byte by byte, read through a one-row table.
class MemoReadTest : public TableDirTest {
 protected:
  // This builds a one-row memo table, then replaces its field bytes and its whole memo file with
  // the given bytes. It reopens the table and returns what the field reads as.
  string read_memo(const string& field10, const string& dbt_bytes) {
    rt::Table t;
    t.create("r", {{"ab", 'M', 10, 0}});
    t.append();
    t.close();
    string bytes = slurp("r.dbf");
    bytes.replace(bytes.size() - 10, 10, field10);
    spit("r.dbf", bytes);
    spit("r.dbt", dbt_bytes);
    t.open("r");
    return t.text("ab");
  }
  // The header block is 512 zero bytes except for the next free block at offset 0.
  static string block0(uint32_t next) {
    string b(512, '\0');
    set32(b, 0, next);
    return b;
  }
};

TEST_F(MemoReadTest, StopsAtTheFirstTerminator) {
  // Block 1 is "one\x1A", "two\x1A" and 504 zeros, exactly 512 bytes. "second\x1A" starts block 2.
  string dbt = block0(3) + "one\x1A" "two\x1A" + string(504, '\0') + "second\x1A";
  EXPECT_EQ(read_memo("         1", dbt), "one");
  EXPECT_EQ(read_memo("         2", dbt), "second");
  EXPECT_EQ(read_memo("2         ", dbt), "second");  // leading blanks only; digits then blanks
  EXPECT_TRUE(reports_.empty());
}

TEST_F(MemoReadTest, LastMemoWithoutTerminatorStopsAtTheEndOfTheFile) {
  // Block 1 has no terminator, so the read from block 1 runs into block 2 and stops at the end of
  // the file.
  string dbt = block0(3) + string(512, 'a') + "tail without end";
  EXPECT_EQ(read_memo("         1", dbt), string(512, 'a') + "tail without end");
  EXPECT_EQ(read_memo("         2", dbt), "tail without end");
  EXPECT_TRUE(reports_.empty());
}

TEST_F(MemoReadTest, BlankOrZeroOrNonNumericFieldReadsEmpty) {
  string dbt = block0(2) + "text\x1A";
  for (const char* f : {"          ", "         0", "abc       ", "-1        "}) {
    EXPECT_EQ(read_memo(f, dbt), "") << f;
  }
  EXPECT_TRUE(reports_.empty());
}

TEST_F(MemoReadTest, MemoOfMaximumLengthReads) {
  // 3,906 blocks with the terminator in the last one.
  const size_t len = 3906 * 512 - 1;
  string dbt = block0(3907) + string(len, 'm') + "\x1A";
  EXPECT_EQ(read_memo("         1", dbt).size(), len);
  EXPECT_TRUE(reports_.empty());
}

TEST_F(MemoReadTest, NoTerminatorWithin3906BlocksReports301AndReadsEmpty) {
  // No byte of the first 3,906 blocks is a terminator, because the only one starts block 3,907.
  // The read gives up with a single report.
  string dbt = block0(4000) + string(3906 * 512, 'm') + "\x1A";
  EXPECT_EQ(read_memo("         1", dbt), "");
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].code, rt::kErrMemoTooLong);
  EXPECT_EQ(reports_[0].description, "memo content exceeds 65536 bytes");
}

TEST_F(MemoReadTest, RewriteOfAnUnterminatedMemoReportsAndAllocatesAnew) {
  // The memo in block 1 runs 3,907 blocks with no terminator, and the header says block 3,908 is
  // next free.
  string dbt = block0(3908) + string(3907 * 512, 'm');
  read_memo("         1", dbt);
  reports_.clear();
  rt::Table t;
  t.open("r");
  // Because the old memo's extent cannot be read, the write reports once and places the new text
  // at the next free block, 3,908, instead of block 1.
  t.put_memo(0, "short");
  EXPECT_EQ(reports_.size(), 1u);
  EXPECT_EQ(t.raw(0), "      3908");
  EXPECT_EQ(t.text("ab"), "short");
}

TEST_F(MemoReadTest, NextFreeBlockZeroCountsAsOne) {
  // The memo file is just four zero bytes, so the next free block reads 0.
  read_memo("          ", string(4, '\0'));
  rt::Table t;
  t.open("r");
  t.put("ab", "hello");
  EXPECT_EQ(t.raw(0), "         1");
  t.close();
  string dbt = slurp("r.dbt");
  EXPECT_EQ(u32(dbt, 0), 2u);
  EXPECT_EQ(dbt.substr(512), "hello\x1A");
}

}  // namespace
