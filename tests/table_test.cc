// Table file bytes, field texts, the write counter, pack, navigation and the
// record limit of rt::Table.
#include "runtime/table.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "runtime/error.h"
#include "runtime/sysfile.h"
#include "runtime/text.h"
#include "table_fixture.h"

namespace {

using namespace tabletest;
using std::string;

using TableTest = TableDirTest;


// A table header; the date is today's.
string header(uint8_t version, uint32_t count, uint16_t hlen, uint16_t rlen, uint8_t counter) {
  // The 32 header bytes a freshly written table holds: version at byte 0, the three date bytes at
  // 1 to 3, the row count as 32 bits little-endian at 4, header and record lengths as 16 bits at 8
  // and 10, and the write counter at 31. Every other byte stays zero, so a whole-file comparison
  // also checks that nothing else was set.
  string h(32, '\0');
  h[0] = char(version);
  h.replace(1, 3, today_bytes());
  set32(h, 4, count);
  set16(h, 8, hlen);
  set16(h, 10, rlen);
  h[31] = char(counter);
  return h;
}

// Callers pass s no longer than w, so w - s.size() cannot wrap; the result is s followed by blanks
// up to the width.
string pad(const string& s, size_t w) { return s + string(w - s.size(), ' '); }

// Creates a table with the given fields, appends n blank rows and closes it.
void make_table(const string& name, const std::vector<rt::FieldDef>& fields, int rows) {
  // No field is written, so only the appends move the write counter. Three rows close with counter
  // 1 + 3 = 4, and 254 rows with 255.
  rt::Table t;
  t.create(name, fields);
  for (int i = 0; i < rows; ++i) t.append();
  t.close();
}

// Rewrites the header's date to 1 January 1990 and its counter to c, so that
// a later rewrite (or the lack of one) shows.
void age_header(const string& path, uint8_t counter) {
  // Date bytes 90, 1, 1 are year - 1900 = 90, month 1, day 1. A later test that finds byte 1 still
  // at 90 knows the header was never rewritten.
  string bytes = slurp(path);
  bytes[1] = char(90);
  bytes[2] = 1;
  bytes[3] = 1;
  bytes[31] = char(counter);
  spit(path, bytes);
}

// ---------------------------------------------------------------- file bytes

TEST_F(TableTest, EmptyLineTableIsItsHeaderAndDescriptorsOnly) {
  // Taken before the create, so expect_today accepts either date if midnight passes while the
  // table is written.
  const string before = today_bytes();
  rt::Table t;
  t.create("data", line_layout());
  ASSERT_TRUE(t.is_open());
  EXPECT_TRUE(t.eof());
  EXPECT_EQ(t.reccount(), 0u);
  t.close();
  string bytes = slurp("data.dbf");
  // 97 = 32 header bytes + two 32-byte descriptors + the 0x0D terminator; no rows follow.
  ASSERT_EQ(bytes.size(), 97u);
  expect_today(bytes, before);
  bytes.replace(1, 3, today_bytes());  // compared above
  // Counter 1 for a create with no writes. Record length 214 = 1 deletion flag + 210 + 3, and the
  // names come out upper case.
  string want = header(0x03, 0, 97, 214, 1) + descriptor("DATA", 'C', 210, 0) +
                descriptor("FIELDN", 'C', 3, 0) + "\x0D";
  EXPECT_EQ(bytes, want);
  // No memo field, so no memo file is made.
  EXPECT_FALSE(fs::exists("data.dbt"));
}

TEST_F(TableTest, FiveRowLineTableEndsAfterItsLastRecord) {
  rt::Table t;
  t.create("data", line_layout());
  // "ER" is shorter than the 3-byte field and "" is empty; both must come out padded with blanks.
  const string tags[] = {"PT ", "AU ", "   ", "ER", ""};
  for (int i = 0; i < 5; ++i) {
    t.append();
    t.put("data", "line " + std::to_string(i + 1));
    t.put("fieldn", tags[i]);
  }
  t.close();
  string bytes = slurp("data.dbf");
  ASSERT_EQ(bytes.size(), 1167u);  // 97 + 5 * 214
  bytes.replace(1, 3, today_bytes());
  // 5 appends and 5 write-backs: 1 + 10.
  string want = header(0x03, 5, 97, 214, 11) + descriptor("DATA", 'C', 210, 0) +
                descriptor("FIELDN", 'C', 3, 0) + "\x0D";
  for (int i = 0; i < 5; ++i) {
    // Each row is a blank deletion flag, then each field padded to its width: 1 + 210 + 3 = 214
    // bytes.
    want += " " + pad("line " + std::to_string(i + 1), 210) + pad(tags[i], 3);
  }
  EXPECT_EQ(bytes, want);
}

TEST_F(TableTest, CoreHasMemoVersionAndTenWideMemoDescriptor) {
  rt::Table t;
  t.create("core", core_layout());
  t.close();
  string bytes = slurp("core.dbf");
  // 897 = 32 + 27 × 32 + 1 for the 27 descriptors of core_layout.
  ASSERT_EQ(bytes.size(), 897u);
  // 0x83 carries bit 7, which marks a table with a memo file.
  EXPECT_EQ(byte_at(bytes, 0), 0x83);
  EXPECT_EQ(u32(bytes, 4), 0u);
  EXPECT_EQ(u16(bytes, 8), 897);
  // 2489 = 1 flag byte + 2488 bytes of field widths, with the memo "ab" counted as the 10 it is
  // stored with.
  EXPECT_EQ(u16(bytes, 10), 2489);
  EXPECT_EQ(byte_at(bytes, 31), 1);
  // The sixth field sits at 32 + 5 × 32: the lower-case 'm' defined with width 0 is written as 'M'
  // with width 10.
  EXPECT_EQ(bytes.substr(32 + 5 * 32, 32), descriptor("AB", 'M', 10, 0));
  EXPECT_EQ(bytes.substr(32 + 8 * 32, 32), descriptor("TC", 'N', 6, 0));
  EXPECT_EQ(bytes.substr(32 + 26 * 32, 32), descriptor("PMID", 'C', 20, 0));
  EXPECT_EQ(byte_at(bytes, 896), 0x0D);
  // A new memo file is only its first 4 bytes, little-endian 1; the pack test below shows that
  // word is the next free block.
  EXPECT_EQ(slurp("core.dbt"), string("\x01\x00\x00\x00", 4));
}

// Names are trimmed of blanks, upper-cased and cut to 10 bytes, so that byte 10 of the name area
// is always zero.
TEST_F(TableTest, DescriptorNamesAreTrimmedUpperCaseAndZeroFilled) {
  rt::Table t;
  t.create("names", {{" nr ", 'C', 8, 0},
                     {"field_name", 'c', 10, 0},
                     {"x", 'n', 4, 0},
                     {"toolongname1", 'C', 1, 0}});
  t.close();
  string bytes = slurp("names.dbf");
  ASSERT_EQ(bytes.size(), 32u + 4 * 32 + 1);
  EXPECT_EQ(bytes.substr(32, 11), string("NR\0\0\0\0\0\0\0\0\0", 11));
  EXPECT_EQ(bytes.substr(64, 11), string("FIELD_NAME\0", 11));  // byte 10 always zero
  EXPECT_EQ(bytes.substr(96, 11), string("X\0\0\0\0\0\0\0\0\0\0", 11));
  EXPECT_EQ(bytes.substr(128, 11), string("TOOLONGNAM\0", 11));
  EXPECT_EQ(bytes[64 + 11], 'C');
  EXPECT_EQ(bytes[96 + 11], 'N');
  // The reserved bytes of every descriptor stay zero.
  for (int f = 0; f < 4; ++f) {
    EXPECT_EQ(bytes.substr(32 + 32 * f + 12, 4), string(4, '\0'));
    EXPECT_EQ(bytes.substr(32 + 32 * f + 18, 14), string(14, '\0'));
  }
}

// A width of 300 does not fit its length byte: the low byte 300 & 0xFF = 44 goes into the length
// and the high byte 1 into the decimals byte. On open the width reads back as 1 × 256 + 44 = 300.
TEST_F(TableTest, WideCharacterFieldKeepsItsHighByteInDecimals) {
  rt::Table t;
  t.create("wide", {{"txt", 'C', 300, 0}, {"n", 'N', 8, 2}});
  t.append();
  t.put("txt", string(300, 'w'));
  t.close();
  string bytes = slurp("wide.dbf");
  EXPECT_EQ(bytes.substr(32, 32), descriptor("TXT", 'C', 300 & 0xFF, 1));
  EXPECT_EQ(bytes.substr(64, 32), descriptor("N", 'N', 8, 2));
  // 309 = 1 flag byte + 300 + 8.
  EXPECT_EQ(u16(bytes, 10), 309);
  t.open("wide");
  ASSERT_EQ(t.fields().size(), 2u);
  EXPECT_EQ(t.fields()[0].len, 300);
  EXPECT_EQ(t.text("txt"), string(300, 'w'));
  EXPECT_EQ(t.fields()[1].dec, 2);
}

// An appended row is blanks: an empty memo reads as "" and a blank number as 0.
TEST_F(TableTest, AppendedRecordIsAllBlanksUntilWritten) {
  rt::Table t;
  t.create("core", core_layout());
  t.append();
  EXPECT_EQ(t.recno(), 1u);
  EXPECT_FALSE(t.eof());
  EXPECT_EQ(t.text("ab"), "");
  EXPECT_EQ(t.number("tc"), 0);
  t.close();
  string bytes = slurp("core.dbf");
  ASSERT_EQ(bytes.size(), 897u + 2489);
  // An empty memo writes no block, so the memo file keeps its 4 bytes.
  EXPECT_EQ(bytes.substr(897), string(2489, ' '));
  EXPECT_EQ(u32(bytes, 4), 1u);
  EXPECT_EQ(slurp("core.dbt"), string("\x01\x00\x00\x00", 4));
}

// The first session leaves memo blocks in core.dbt; a second create over the same name must
// truncate both files back to a new table's size.
TEST_F(TableTest, CreateReplacesTableAndMemoFile) {
  rt::Table t;
  t.create("core", core_layout());
  for (int i = 0; i < 3; ++i) {
    t.append();
    t.put("ab", string(700, 'a'));
  }
  t.close();
  ASSERT_GT(fs::file_size("core.dbt"), 4u);
  t.create("core", core_layout());
  t.close();
  EXPECT_EQ(fs::file_size("core.dbf"), 897u);
  EXPECT_EQ(slurp("core.dbt"), string("\x01\x00\x00\x00", 4));
}

// The path has no directory, so the create reports kErrCreate once and the table stays closed.
TEST_F(TableTest, CreateInMissingDirectoryReportsAndStaysClosed) {
  rt::Table t;
  t.create("no/such/dir/t", line_layout());
  EXPECT_FALSE(t.is_open());
  EXPECT_EQ(codes(), std::vector<int>{rt::kErrCreate});
  reports_.clear();
  t.append();  // an operation on the closed slot reports and does nothing
  EXPECT_EQ(reports_.size(), 1u);
}

TEST_F(TableTest, LayoutsTheFileCannotHoldAreRefused) {
  // Each layout is refused with one kErrCreate and no file. The record length is a 16-bit field at
  // byte 10, and a numeric field keeps its width and decimals in one byte each.
  const std::vector<std::vector<rt::FieldDef>> layouts = {
      {{"a", 'C', 40000, 0}, {"b", 'C', 30000, 0}},  // record of 65,536 bytes
      {{"a", 'C', 65536, 0}},
      {{"n", 'N', 300, 0}},  // a numeric width needs more than its byte
      {{"n", 'N', 10, 256}},
  };
  for (const auto& fields : layouts) {
    reports_.clear();
    rt::Table t;
    t.create("long", fields);
    EXPECT_FALSE(t.is_open());
    EXPECT_EQ(codes(), std::vector<int>{rt::kErrCreate});
    // A refused layout leaves no file behind, not even an empty one.
    EXPECT_FALSE(fs::exists("long.dbf"));
  }
  rt::Table t;
  // 65534 + 1 flag byte = 65535, the largest value the 16-bit record length holds.
  t.create("long", {{"a", 'C', 65534, 0}});  // the longest record there is
  EXPECT_TRUE(t.is_open());
  EXPECT_EQ(t.record_length(), 65535);
}

TEST_F(TableTest, OpenReadsFieldsUpToTheTerminator) {
  rt::Table t;
  t.create("t", {{"a", 'C', 5, 0}, {"b", 'N', 3, 0}});
  t.append();
  t.put("a", "hello");
  t.put("b", 42.0);
  t.close();
  // Opening stands on row 1. A numeric field reads back as its stored text (" 42" right-aligned in
  // width 3), and field names match in any case.
  t.open("t");
  ASSERT_TRUE(t.is_open());
  ASSERT_EQ(t.fields().size(), 2u);
  EXPECT_EQ(t.fields()[0].name, "A");
  EXPECT_EQ(t.fields()[1].type, 'N');
  EXPECT_EQ(t.recno(), 1u);  // standing on row 1
  EXPECT_EQ(t.text("a"), "hello");
  EXPECT_EQ(t.text("b"), " 42");
  EXPECT_EQ(t.number("B"), 42);
  EXPECT_EQ(t.field_index("a"), 0);
  // An unknown name gives -1, not a report.
  EXPECT_EQ(t.field_index("zz"), -1);
}

TEST_F(TableTest, AcceptedVersionBytes) {
  make_table("t", {{"a", 'C', 2, 0}}, 1);
  const string original = slurp("t.dbf");
  // Every one of these version bytes opens without a report. Those with bit 7 set get a 4-byte
  // memo file first, so the open finds one.
  for (int v : {0x03, 0x13, 0x23, 0x33, 0x93, 0xB3, 0x83}) {
    string bytes = original;
    bytes[0] = char(v);
    spit("t.dbf", bytes);
    if (v & 0x80) spit("t.dbt", string("\x01\x00\x00\x00", 4));
    reports_.clear();
    rt::Table t;
    t.open("t");
    EXPECT_TRUE(t.is_open()) << std::hex << v;
    EXPECT_TRUE(reports_.empty()) << std::hex << v;
  }
  // Each byte here is refused with exactly one kErrRead, and the table stays closed.
  for (int v : {0x00, 0x02, 0x04, 0x30, 0x8B, 0xF5, 0x0D}) {
    string bytes = original;
    bytes[0] = char(v);
    spit("t.dbf", bytes);
    reports_.clear();
    rt::Table t;
    t.open("t");
    EXPECT_FALSE(t.is_open()) << std::hex << v;
    EXPECT_EQ(codes(), std::vector<int>{rt::kErrRead}) << std::hex << v;
  }
}

TEST_F(TableTest, FieldsEndAtADescriptorStartingWithZeroOrTerminator) {
  make_table("t", {{"a", 'C', 2, 0}, {"b", 'C', 3, 0}, {"c", 'C', 4, 0}}, 0);
  const string original = slurp("t.dbf");
  for (char stop : {'\x0D', '\0'}) {
    string bytes = original;
    // Byte 64 is the first byte of the second descriptor. Either 0x0D or 0 there ends the field
    // list, so only "A" is read.
    bytes[64] = stop;  // the second descriptor
    spit("t.dbf", bytes);
    rt::Table t;
    t.open("t");
    ASSERT_TRUE(t.is_open());
    ASSERT_EQ(t.fields().size(), 1u);
    EXPECT_EQ(t.fields()[0].name, "A");
  }
}

// Whether the memo file is used follows bit 7 of the version byte, not the field's 'M' type.
TEST_F(TableTest, MemoFileOpensWhenVersionBitSevenIsSet) {
  rt::Table t;
  t.create("m", {{"txt", 'M', 10, 0}});
  t.append();
  t.put("txt", "memo text");
  t.close();
  string bytes = slurp("m.dbf");
  // Without the memo bit the field reads as an empty text, while its raw bytes still hold the
  // block number, 1, right-aligned in 10 bytes.
  bytes[0] = 0x03;  // the same table without the memo bit
  spit("m.dbf", bytes);
  t.open("m");
  EXPECT_EQ(t.text("txt"), "");
  EXPECT_EQ(t.raw(0), "         1");
  bytes[0] = char(0xB3);
  spit("m.dbf", bytes);
  t.open("m");
  EXPECT_EQ(t.text("txt"), "memo text");
  EXPECT_TRUE(reports_.empty());
}

// The detail names the missing file with its .dbf ending.
TEST_F(TableTest, MissingTableReportsOpenError) {
  rt::Table t;
  t.open("absent");
  EXPECT_FALSE(t.is_open());
  EXPECT_EQ(codes(), std::vector<int>{rt::kErrOpen});
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_NE(reports_[0].detail.find("absent.dbf"), string::npos);
}

// The handler answers Abort, so the report raised by the failed open throws RunAborted out of
// open().
TEST_F(TableTest, AbortAtAReportEndsTheRun) {
  answer_ = rt::Choice::Abort;
  rt::Table t;
  EXPECT_THROW(t.open("absent"), rt::RunAborted);
  EXPECT_FALSE(t.is_open());
}

// ---------------------------------------------------------------- field texts

struct CharCase {
  // One character field's case: the value put, what it reads back as, and whether it overflows.
  const char* name;
  int width;
  string value;
  string stored;
  bool overflow;
  string report;  // the report's text when overflow
};

void PrintTo(const CharCase& c, std::ostream* os) { *os << c.name; }

class CharacterFieldTest : public TableDirTest,
                           public ::testing::WithParamInterface<CharCase> {};

// Each case uses one character field of the given width, so the row starts right after the 32-byte
// header, one descriptor and the terminator.
TEST_P(CharacterFieldTest, StoresCutAndPadded) {
  const CharCase& c = GetParam();
  rt::Table t;
  t.create("t", {{"c", 'C', c.width, 0}});
  t.append();
  t.put("c", c.value);
  EXPECT_EQ(t.text("c"), c.stored);
  if (c.overflow) {
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].code, rt::kErrOverflow);
    EXPECT_EQ(reports_[0].description, c.report);
  } else {
    EXPECT_TRUE(reports_.empty());
  }
  t.close();
  // Offset 32 + 32 + 1 = 65 is the first row: the blank deletion flag, then the stored text.
  EXPECT_EQ(slurp("t.dbf").substr(32 + 32 + 1), " " + c.stored);
}

// Trailing blanks beyond the width are dropped without a report; other bytes past it overflow. The
// report quotes the first 20 bytes of a value longer than 20, blanks included, and the trimmed
// value otherwise, followed by "...". Its length is that of the trimmed value: "abcd  " in C3
// shows 'abcd...' with length 4.
INSTANTIATE_TEST_SUITE_P(
    Texts, CharacterFieldTest,
    ::testing::Values(
        CharCase{"Short", 10, "abc", "abc       ", false, ""},
        CharCase{"Exact", 3, "abc", "abc", false, ""},
        CharCase{"Empty", 4, "", "    ", false, ""},
        CharCase{"LeadingBlanksKept", 6, "  ab", "  ab  ", false, ""},
        CharCase{"TrailingBlanksBeyondWidthDropped", 10, "abcdefghij  ", "abcdefghij", false, ""},
        CharCase{"Overflow", 10, "abcdefghijkl", "abcdefghij", true,
                 "Character field overflow, loosing data;'abcdefghijkl...' trimmed lenght=12 > "
                 "C10.0 field"},
        CharCase{"OverflowShowsTwentyCharacters", 10, "abcdefghijklmnopqrstuvwxyz", "abcdefghij",
                 true,
                 "Character field overflow, loosing data;'abcdefghijklmnopqrst...' trimmed "
                 "lenght=26 > C10.0 field"},
        CharCase{"OverflowShowsFirstTwentyOfALongValueBlanksIncluded", 10,
                 "abcdefghijkl" + string(10, ' '), "abcdefghij", true,
                 "Character field overflow, loosing data;'abcdefghijkl        ...' trimmed "
                 "lenght=12 > C10.0 field"},
        CharCase{"OverflowOfShortValueWithBlanksShowsItTrimmed", 3, "abcd  ", "abc", true,
                 "Character field overflow, loosing data;'abcd...' trimmed lenght=4 > C3.0 field"},
        CharCase{"BytesAboveAsciiKept", 4, "\xE9\xFF\x01", "\xE9\xFF\x01 ", false, ""}),
    [](const auto& info) { return string(info.param.name); });

// One numeric field's case: the text stored for the value, and the overflow detail, empty where
// none is expected.
struct NumCase {
  const char* name;
  int width;
  int dec;
  double value;
  string stored;
  string detail;  // empty: no overflow
};

void PrintTo(const NumCase& c, std::ostream* os) { *os << c.name; }

class NumericFieldTest : public TableDirTest,
                         public ::testing::WithParamInterface<NumCase> {};

// raw(0) is the field's stored text, so this checks alignment and rounding directly, not the
// number read back.
TEST_P(NumericFieldTest, StoresRoundedRightAligned) {
  const NumCase& c = GetParam();
  rt::Table t;
  t.create("t", {{"n", 'N', c.width, c.dec}});
  t.append();
  t.put("n", c.value);
  EXPECT_EQ(t.raw(0), c.stored);
  if (c.detail.empty()) {
    EXPECT_TRUE(reports_.empty());
  } else {
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].code, rt::kErrOverflow);
    EXPECT_EQ(reports_[0].description, "numeric field overflow in assign");
    EXPECT_EQ(reports_[0].detail, c.detail);
  }
  t.close();
  EXPECT_EQ(slurp("t.dbf").substr(32 + 32 + 1), " " + c.stored);
}

// Rounding is half away from zero (2.5 gives 3, -2.5 gives -3), and a value that rounds to zero
// loses its sign. On overflow the field is blanked and the detail shows the value with dec + 2
// decimals, then the rounded value: 123.456 in N5.2 gives "123.4560 = 123.46".
INSTANTIATE_TEST_SUITE_P(
    Numbers, NumericFieldTest,
    ::testing::Values(
        NumCase{"Fifteen", 6, 0, 15, "    15", ""},
        NumCase{"Zero", 6, 0, 0, "     0", ""},
        NumCase{"MinusThree", 6, 0, -3, "    -3", ""},
        NumCase{"PiTwoDecimals", 8, 2, 3.14159, "    3.14", ""},
        NumCase{"HalfUp", 6, 0, 2.5, "     3", ""},
        NumCase{"HalfAwayFromZeroNegative", 6, 0, -2.5, "    -3", ""},
        NumCase{"HalfInDecimals", 8, 2, 0.125, "    0.13", ""},
        NumCase{"NegativeHalfInDecimals", 8, 2, -0.125, "   -0.13", ""},
        NumCase{"RoundsToZeroWithoutSign", 6, 0, -0.4, "     0", ""},
        NumCase{"RoundsToZeroWithoutSignDecimals", 8, 2, -0.001, "    0.00", ""},
        NumCase{"FillsWidth", 3, 0, 999, "999", ""},
        NumCase{"NegativeFillsWidth", 3, 0, -99, "-99", ""},
        NumCase{"DecimalsPadded", 8, 3, 7, "   7.000", ""},
        NumCase{"Overflow", 6, 0, 1234567, "      ",
                "numeric field overflow in assign;1234567.00 = 1234567 > N6.0 field"},
        NumCase{"OverflowBySign", 3, 0, -100, "   ",
                "numeric field overflow in assign;-100.00 = -100 > N3.0 field"},
        NumCase{"OverflowAfterRounding", 6, 0, 999999.5, "      ",
                "numeric field overflow in assign;999999.50 = 1000000 > N6.0 field"},
        NumCase{"OverflowWithDecimals", 5, 2, 123.456, "     ",
                "numeric field overflow in assign;123.4560 = 123.46 > N5.2 field"}),
    [](const auto& info) { return string(info.param.name); });

// Infinity, NaN and 1e308 each blank the field that held 5 and raise one kErrOverflow.
TEST_F(TableTest, NonFiniteNumberOverflowsToBlanks) {
  rt::Table t;
  t.create("t", {{"n", 'N', 6, 0}});
  t.append();
  t.put("n", 5.0);
  for (double v : {std::numeric_limits<double>::infinity(), std::nan(""), 1e308}) {
    reports_.clear();
    t.put("n", v);
    EXPECT_EQ(t.raw(0), "      ");
    EXPECT_EQ(codes(), std::vector<int>{rt::kErrOverflow});
  }
}

TEST_F(TableTest, NumbersReadBackAsTheValueTheTextSpells) {
  rt::Table t;
  t.create("t", {{"a", 'N', 6, 0}, {"b", 'N', 8, 2}});
  t.append();
  // A blank numeric field reads as 0.
  EXPECT_EQ(t.number("a"), 0);  // blank
  t.put("a", -3.0);
  t.put("b", 3.14159);
  t.close();
  t.open("t");
  EXPECT_EQ(t.number("a"), -3);
  // 3.14159 was stored as "    3.14", so the value read back after reopening is 3.14.
  EXPECT_DOUBLE_EQ(t.number("b"), 3.14);
}

// A text into a numeric field, a number into a character field and an unknown name each raise one
// report and leave the fields blank.
TEST_F(TableTest, WrongTypeOrUnknownFieldReports) {
  rt::Table t;
  t.create("t", {{"c", 'C', 4, 0}, {"n", 'N', 4, 0}});
  t.append();
  t.put("n", "text");
  t.put("c", 1.0);
  t.put("nosuch", "x");
  EXPECT_EQ(reports_.size(), 3u);
  EXPECT_EQ(t.raw(0), "    ");
  EXPECT_EQ(t.raw(1), "    ");
}

// At the end of the table a put changes nothing: the field still reads blank and no row is added,
// so the file stays at 97 bytes.
TEST_F(TableTest, WritesAtTheEndOfTheTableChangeNothing) {
  make_table("t", line_layout(), 0);
  rt::Table t;
  t.open("t");
  ASSERT_TRUE(t.eof());
  t.put("data", "x");
  EXPECT_EQ(t.text("data"), string(210, ' '));
  t.close();
  EXPECT_EQ(fs::file_size("t.dbf"), 97u);
}

// ---------------------------------------------------------------- write counter

TEST_F(TableTest, CommitCounterRule) {
  // Each case fits this rule: r = (on_disk + pending) mod 256, and if r ≤ pending, r += 2 mod 256.
  // 250 + 10 = 260 wraps to 4 ≤ 10, giving 6; 0 + 255 = 255 ≤ 255 gives 257, which wraps to 1; 100
  // + 3 = 103 > 3 stays.
  struct {
    int on_disk, pending, want;
  } cases[] = {{1, 200, 201}, {1, 46, 47}, {250, 10, 6}, {255, 2, 3},
               {1, 255, 2},   {0, 255, 1}, {200, 56, 2}, {100, 3, 103}};
  for (const auto& c : cases) {
    EXPECT_EQ(rt::Table::commit_counter(uint8_t(c.on_disk), uint8_t(c.pending)), c.want)
        << c.on_disk << " + " << c.pending;
  }
}

// 100 appends and 100 write-backs add 200 to the created counter of 1. Two puts into the same row
// still make one write-back.
TEST_F(TableTest, HundredAppendsEachWrittenOnceMoreGiveCounter201) {
  rt::Table t;
  t.create("data", line_layout());
  for (int i = 0; i < 100; ++i) {
    t.append();
    t.put("data", "row " + std::to_string(i));
    t.put("fieldn", "AU ");  // two fields, still one write-back
  }
  t.close();
  string bytes = slurp("data.dbf");
  EXPECT_EQ(byte_at(bytes, 31), 201);
  EXPECT_EQ(u32(bytes, 4), 100u);
}

// The pending count runs up to 255 and then wraps to 2, so 300 appends leave it at 46, and 1 + 46
// gives 47.
TEST_F(TableTest, PendingCountWrapsPast255To2) {
  // pending after n appends without field writes, committed onto 1.
  struct {
    int appends;
    int counter;
  } cases[] = {{254, 255}, {255, 2}, {256, 3}, {300, 47}};
  for (const auto& c : cases) {
    make_table("t", line_layout(), c.appends);
    EXPECT_EQ(byte_at(slurp("t.dbf"), 31), c.counter) << c.appends << " appends";
  }
}

TEST_F(TableTest, CounterAccumulatesOverSessions) {
  make_table("t", line_layout(), 300);  // 1 + 46
  rt::Table t;
  t.open("t");
  for (int i = 0; i < 210; ++i) t.append();  // 47 + 210 = 257 -> 1 <= 210 -> 3
  t.close();
  EXPECT_EQ(byte_at(slurp("t.dbf"), 31), 3);
  // 300 rows from the first session plus 210 appended.
  EXPECT_EQ(u32(slurp("t.dbf"), 4), 510u);
}

// Reading another row's field must leave the current row as it reads,
// unchanged or changed, however far the other row lies in the file.
TEST_F(TableTest, RawAtLeavesTheCurrentRowIntact) {
  // Rows of 1 + 8 + 200 = 209 bytes; 20,000 of them reach far past the window that holds row 3.
  rt::Table t;
  t.create("far", {{"nr", 'C', 8, 0}, {"au", 'C', 200, 0}});
  const uint32_t rows = 20000;  // some 4 MB: several file windows
  for (uint32_t r = 1; r <= rows; ++r) {
    t.append();
    t.put("nr", "n" + std::to_string(r));
    t.put("au", "row " + std::to_string(r));
  }
  t.close();
  t.open("far");
  const int au = t.field_index("au");
  // The second pass puts into row 3 without leaving it, so the change is only in the current row.
  // raw_at of row 3 must still show it, and reading far rows must not throw it away.
  for (bool changed : {false, true}) {
    t.go_to(3);
    if (changed) t.put("au", "changed");
    EXPECT_EQ(rt::trim(t.raw_at(rows, au)), "row " + std::to_string(rows));
    EXPECT_EQ(rt::trim(t.raw_at(rows / 2, au)), "row " + std::to_string(rows / 2));
    EXPECT_EQ(rt::trim(t.raw(au)), changed ? "changed" : "row 3");
    EXPECT_EQ(rt::trim(t.raw_at(3, au)), changed ? "changed" : "row 3");
  }
  // Leaving row 3 writes the change back, so going back to it reads "changed" from the file.
  t.skip();
  t.go_to(3);
  EXPECT_EQ(rt::trim(t.raw(au)), "changed");
}

// A table closed and opened again at every call of a step: reopen() leaves
// the state that close() and open() leave, and once closed the same bytes
// on disk, the write counter moving at each reopen after writes (also past
// its wrap) though only the last header reaches the file. Every prefix of
// the calls is run, so that each header a reopen settles is the one checked.
TEST_F(TableTest, ReopenLeavesWhatCloseAndOpenLeave) {
  // Appends per call: 300 and 254 push the write counter past its wrap, and the zeros give reopens
  // that follow no appends.
  const std::vector<int> appends = {0, 3, 0, 300, 1, 254, 2, 0};
  for (size_t calls = 1; calls <= appends.size(); ++calls) {
    make_table("a", line_layout(), 2);
    make_table("b", line_layout(), 2);
    rt::Table a, b;
    a.open("a");
    b.open("b");
    for (size_t call = 0; call < calls; ++call) {
      for (rt::Table* t : {&a, &b}) {
        // On calls 1, 4 and 7 row 1 is changed while current, so the reopen must write it back as
        // close() would.
        if (call % 3 == 1) t->put("data", "changed " + std::to_string(call));  // row 1, written back at the reopen
        for (int i = 0; i < appends[call]; ++i) {
          t->append();
          t->put("data", "row " + std::to_string(i));
        }
      }
      a.close();
      a.open("a");
      // a takes close() then open(), b takes reopen(); both got the same calls, so after each call
      // they must stand the same.
      b.reopen("b");
      EXPECT_EQ(b.reccount(), a.reccount()) << "call " << call;
      EXPECT_EQ(b.recno(), a.recno());
      EXPECT_EQ(b.eof(), a.eof());
      EXPECT_EQ(b.text("data"), a.text("data"));
    }
    a.close();
    // a.dbf was closed with a's final state; reopening b under another name closes b.dbf first,
    // writing its header, so the two files must match byte for byte.
    b.reopen("a");  // another table: b.dbf closed, a.dbf opened
    EXPECT_EQ(slurp("b.dbf"), slurp("a.dbf")) << calls << " calls";
    EXPECT_EQ(b.path(), "a.dbf");
    EXPECT_EQ(b.reccount(), u32(slurp("a.dbf"), 4));
    b.close();
  }
}

TEST_F(TableTest, CloseWithoutWritesLeavesHeaderAsOnDisk) {
  make_table("t", line_layout(), 3);
  // Counter 7 and the 1990 date make any header rewrite visible.
  age_header("t.dbf", 7);
  const string before = slurp("t.dbf");
  rt::Table t;
  t.open("t");
  t.go_top();
  t.skip();
  t.go_to(3);
  (void)t.text("data");
  t.locate([](const rt::Table&) { return false; });
  t.close();
  // Moving, reading and a locate that finds nothing write nothing, so close() must leave every
  // byte, date and counter included.
  EXPECT_EQ(slurp("t.dbf"), before);
}

TEST_F(TableTest, HeaderRewriteKeepsReservedBytesAndStampsToday) {
  make_table("t", line_layout(), 2);
  string bytes = slurp("t.dbf");
  // Bytes 12 to 30 are filled with values a new header never holds; the rewrite must copy them
  // through.
  for (int i = 12; i <= 30; ++i) bytes[i] = char(0x40 + i);  // foreign reserved bytes
  spit("t.dbf", bytes);
  age_header("t.dbf", 9);
  const string before = today_bytes();
  rt::Table t;
  t.open("t");
  t.append();
  t.close();
  string after = slurp("t.dbf");
  expect_today(after, before);
  EXPECT_EQ(u32(after, 4), 3u);
  // The aged counter 9 plus one append gives 10; the row count goes from 2 to 3.
  EXPECT_EQ(byte_at(after, 31), 10);
  for (int i = 12; i <= 30; ++i) EXPECT_EQ(after[i], char(0x40 + i)) << i;
  // Bytes 32 to 96 are the two descriptors and the terminator, unchanged by the rewrite.
  EXPECT_EQ(after.substr(32, 97 - 32), bytes.substr(32, 97 - 32));
}

TEST_F(TableTest, DateBytesAreTodaysLocalDate) {
  const string before = today_bytes();
  make_table("t", line_layout(), 1);
  expect_today(slurp("t.dbf"), before);
  // The year byte is year - 1900 modulo 256: 2024 gives 124.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  EXPECT_EQ(byte_at(slurp("t.dbf"), 1), (local.tm_year) % 256);
}

// Zones 26 hours apart always disagree on the date: the header must follow
// the local one.
TEST_F(TableTest, DateBytesFollowTheLocalZone) {
  // TZ is saved so it can be restored after the test, or unset if it was unset before.
  const char* saved = std::getenv("TZ");
  const string old_tz = saved ? saved : "";
  std::vector<string> dates;
  // In POSIX TZ strings the offset is what is added to local time to get UTC, so "EAST-14" is 14
  // hours ahead of UTC and "WEST+12" 12 behind.
  for (const char* tz : {"EAST-14", "WEST+12"}) {
    setenv("TZ", tz, 1);
    tzset();
    const string before = today_bytes();
    make_table("t", line_layout(), 1);
    string bytes = slurp("t.dbf");
    expect_today(bytes, before);
    dates.push_back(bytes.substr(1, 3));
  }
  if (saved) {
    setenv("TZ", old_tz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // tzset() makes the restored TZ take effect for later tests in the process.
  tzset();
  EXPECT_NE(dates[0], dates[1]);
}

TEST_F(TableTest, WriteBackHappensOnLeavingNotOnStaying) {
  make_table("t", line_layout(), 3);
  struct Case {
    const char* name;
    void (*steps)(rt::Table&);
    int writes;
  };
  // go_top and go_to(1) from row 1 do not leave it, so two puts there make one write-back. Going
  // to row 2 and back makes two. A put counts even when the bytes are already the same.
  const Case cases[] = {
      {"stay with go_top and go_to",
       [](rt::Table& t) {
         t.put("data", "a");
         t.go_top();
         t.go_to(1);
         t.put("data", "b");
       },
       1},
      {"leave and come back",
       [](rt::Table& t) {
         t.put("data", "a");
         t.go_to(2);
         t.go_to(1);
         t.put("data", "b");
       },
       2},
      {"same bytes still count",
       [](rt::Table& t) {
         t.put("data", "b");  // row 1 holds "b" already
         t.skip();
       },
       1},
      {"two fields one write",
       [](rt::Table& t) {
         t.put("data", "x");
         t.put("fieldn", "y");
         t.skip();
         t.skip();
       },
       1},
      {"nothing written",
       [](rt::Table& t) {
         t.skip();
         t.go_top();
       },
       0},
      {"each row of a sweep",
       [](rt::Table& t) {
         for (t.go_top(); !t.eof(); t.skip()) t.put("fieldn", "z");
       },
       3},
      {"for_each over every row",
       [](rt::Table& t) { t.for_each([](rt::Table& r) { r.put("fieldn", "q"); }); },
       3},
  };
  for (const Case& c : cases) {
    // Each case starts from counter 1 and the 1990 date, with no appends, so the final counter is
    // 1 plus the write-backs.
    age_header("t.dbf", 1);
    rt::Table t;
    t.open("t");
    c.steps(t);
    t.close();
    string bytes = slurp("t.dbf");
    if (c.writes == 0) {
      // With no writes the header must not be rewritten, so its aged year byte stays 90.
      EXPECT_EQ(byte_at(bytes, 1), 90) << c.name << ": header rewritten";
    }
    EXPECT_EQ(byte_at(bytes, 31), c.writes == 0 ? 1 : 1 + c.writes) << c.name;
  }
}

TEST_F(TableTest, ChangedRecordReachesTheFileWhenLeftAppendedPastOrClosed) {
  rt::Table t;
  t.create("t", line_layout());
  t.append();
  t.put("data", "first");
  t.append();  // writes back row 1
  t.put("data", "second");
  t.go_top();  // writes back row 2
  t.put("fieldn", "PT ");
  t.close();  // writes back row 1 again
  t.open("t");
  EXPECT_EQ(rt::trim(t.text("data")), "first");
  EXPECT_EQ(t.text("fieldn"), "PT ");
  t.skip();
  EXPECT_EQ(t.text("data").substr(0, 6), "second");
  t.close();
  EXPECT_EQ(byte_at(slurp("t.dbf"), 31), 1 + 2 + 3);  // 2 appends, 3 write-backs
}

// A put followed by a deletion mark on the same row makes one write-back: counter 1 + 1 = 2.
TEST_F(TableTest, DeletionIsOneWriteAndCarriesPendingChanges) {
  make_table("t", line_layout(), 2);
  age_header("t.dbf", 1);
  rt::Table t;
  t.open("t");
  t.put("data", "gone");
  t.mark_deleted();
  EXPECT_TRUE(t.deleted());
  t.skip();
  EXPECT_FALSE(t.deleted());
  t.close();
  string bytes = slurp("t.dbf");
  EXPECT_EQ(byte_at(bytes, 31), 2);
  // Offset 97 is row 1's flag: '*' followed by the text put before the mark.
  EXPECT_EQ(bytes.substr(97, 5), "*gone");
  // Row 2's flag, 214 bytes further on, stays blank.
  EXPECT_EQ(byte_at(bytes, 97 + 214), ' ');
}

// ---------------------------------------------------------------- navigation

class NavigationTest : public TableDirTest {
 protected:
  // Five rows: k holds "r1" to "r5", n holds 10 to 50; table_ is left open, standing on row 1.
  void SetUp() override {
    TableDirTest::SetUp();
    rt::Table t;
    t.create("nav", {{"k", 'C', 4, 0}, {"n", 'N', 3, 0}});
    for (int i = 1; i <= 5; ++i) {
      t.append();
      t.put("k", "r" + std::to_string(i));
      t.put("n", double(i * 10));
    }
    t.close();
    table_.open("nav");
  }
  rt::Table table_;
};

TEST_F(NavigationTest, OpenStandsOnRowOne) {
  EXPECT_EQ(table_.recno(), 1u);
  EXPECT_FALSE(table_.eof());
  EXPECT_EQ(table_.text("k"), "r1  ");
  EXPECT_EQ(table_.reccount(), 5u);
}

TEST_F(NavigationTest, SkipPastTheLastRowReachesTheEnd) {
  table_.go_to(5);
  table_.skip();
  EXPECT_TRUE(table_.eof());
  // The end stands at reccount + 1 = 6, where every field reads blank.
  EXPECT_EQ(table_.recno(), 6u);
  EXPECT_EQ(table_.text("k"), "    ");  // every field blank at the end
  EXPECT_EQ(table_.number("n"), 0);
  table_.skip();  // staying at the end
  EXPECT_TRUE(table_.eof());
  EXPECT_EQ(table_.recno(), 6u);
  table_.go_top();
  EXPECT_EQ(table_.recno(), 1u);
  EXPECT_FALSE(table_.eof());
}

TEST_F(NavigationTest, GoToOutsideTheRowsStandsAtTheEnd) {
  // 0, one past the last row and far beyond all put the table at the end, at row 6.
  for (uint32_t r : {0u, 6u, 1000u}) {
    table_.go_to(r);
    EXPECT_TRUE(table_.eof()) << r;
    EXPECT_EQ(table_.recno(), 6u) << r;
  }
  table_.go_to(3);
  EXPECT_EQ(table_.text("k"), "r3  ");
  EXPECT_EQ(table_.number("n"), 30);
}

TEST_F(NavigationTest, SkipVisitsRowsInOrder) {
  string seen;
  for (table_.go_top(); !table_.eof(); table_.skip()) seen += table_.text("k");
  EXPECT_EQ(seen, "r1  r2  r3  r4  r5  ");
}

// locate starts from row 1, whatever the current row is, and leaves the table at the end when
// nothing matches.
TEST_F(NavigationTest, LocateFromRowOne) {
  table_.go_to(4);
  table_.locate([](const rt::Table& t) { return t.number("n") >= 20; });
  EXPECT_TRUE(table_.found());
  EXPECT_EQ(table_.recno(), 2u);  // from row 1, not from the current row
  table_.locate([](const rt::Table& t) { return t.text("k") == "r5  "; });
  EXPECT_TRUE(table_.found());
  EXPECT_EQ(table_.recno(), 5u);
  table_.locate([](const rt::Table& t) { return t.text("k") == "r9  "; });
  EXPECT_FALSE(table_.found());
  EXPECT_TRUE(table_.eof());
  EXPECT_EQ(table_.recno(), 6u);
}

TEST_F(NavigationTest, ForEachRunsOnEveryRowAndEndsAtTheEnd) {
  std::vector<uint32_t> rows;
  // for_each also starts at row 1, not at row 3, and leaves the table at its end.
  table_.go_to(3);
  table_.for_each([&](rt::Table& t) { rows.push_back(t.recno()); });
  EXPECT_EQ(rows, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(table_.eof());
}

TEST_F(NavigationTest, DeletedRowsStayVisibleUntilThePack) {
  // n % 20 == 10 holds for 10, 30 and 50, so rows 1, 3 and 5 are flagged and the sweep shows "* *
  // *".
  table_.for_each([](rt::Table& t) {
    if (int(t.number("n")) % 20 == 10) t.mark_deleted();
  });
  string seen;
  for (table_.go_top(); !table_.eof(); table_.skip()) {
    seen += table_.deleted() ? "*" : " ";
  }
  EXPECT_EQ(seen, "* * *");
}

TEST_F(TableTest, EmptyTableOpensAtItsEnd) {
  make_table("t", line_layout(), 0);
  rt::Table t;
  t.open("t");
  EXPECT_TRUE(t.eof());
  // An empty table stands at its end with recno 1, and none of these calls reports.
  EXPECT_EQ(t.recno(), 1u);
  t.skip();
  t.go_top();
  EXPECT_TRUE(t.eof());
  t.locate([](const rt::Table&) { return true; });
  EXPECT_FALSE(t.found());
  EXPECT_TRUE(reports_.empty());
}

// ---------------------------------------------------------------- pack

TEST_F(TableTest, PackKeepsLiveRowsInOrderInANewFile) {
  rt::Table t;
  t.create("t", {{"k", 'C', 3, 0}});
  for (int i = 1; i <= 6; ++i) {
    t.append();
    t.put("k", "r" + std::to_string(i));
  }
  t.close();
  // Counter 77 and an old date show that the pack writes a new header, not the old one.
  age_header("t.dbf", 77);
  const string before = today_bytes();
  t.open("t");
  // Rows r2, r3 and r6 are flagged, so r1, r4 and r5 must remain in their order.
  t.for_each([](rt::Table& r) {
    if (r.text("k") == "r2 " || r.text("k") == "r3 " || r.text("k") == "r6 ") r.mark_deleted();
  });
  t.pack();
  EXPECT_EQ(t.reccount(), 3u);
  EXPECT_EQ(t.recno(), 1u);  // on the first row
  string seen;
  for (t.go_top(); !t.eof(); t.skip()) seen += t.text("k");
  EXPECT_EQ(seen, "r1 r4 r5 ");
  t.close();  // nothing written since the pack: its header stays
  string bytes = slurp("t.dbf");
  // 32 header + 32 descriptor + 1 terminator + three rows of 1 flag + 3 bytes.
  ASSERT_EQ(bytes.size(), 32u + 32 + 1 + 3 * 4);
  expect_today(bytes, before);
  EXPECT_EQ(u32(bytes, 4), 3u);
  EXPECT_EQ(byte_at(bytes, 31), 1);  // a new file: counter 1, copied rows not counted
  // From offset 65 on: three rows, each a blank flag and its 3-byte field.
  EXPECT_EQ(bytes.substr(65), " r1  r4  r5 ");
  // The pack's working file must not be left next to the table.
  EXPECT_FALSE(fs::exists("t.dbf.pack"));
}

// A pack with nothing to remove, and a row taken back before it reached
// the file, leave the bytes of the pack that removes a flagged row: the
// same rows, today's date, counter 1. A file with a byte after its last
// row is still cut to its rows.
TEST_F(TableTest, PackWithoutRemovalsAndTakenBackRowsLeaveWhatTheCopyingPackLeaves) {
  // fill creates the table and leaves it open, with the last row current.
  auto fill = [](rt::Table& t, const string& name, int rows) {
    t.create(name, {{"k", 'C', 3, 0}});
    for (int i = 1; i <= rows; ++i) {
      t.append();
      t.put("k", "r" + std::to_string(i));
    }
  };
  rt::Table t;
  // The reference file: five rows, r5 flagged and removed, so four rows remain.
  fill(t, "flagged", 5);  // r5 flagged, then the copying pack
  t.go_to(5);
  t.mark_deleted();
  t.pack();
  t.close();
  fill(t, "none", 4);  // nothing to remove
  t.pack();
  t.close();
  fill(t, "taken", 5);  // r5 taken back while current
  // Row 5 is taken back before it reached the file, leaving four rows and the table at its end.
  t.drop_last_append();
  EXPECT_EQ(t.reccount(), 4u);
  EXPECT_TRUE(t.eof());
  t.pack();
  t.close();
  fill(t, "tail", 4);  // a stray byte after the rows
  t.close();
  {
    // One byte past the last row; the pack must cut the file to header plus rows.
    std::ofstream out("tail.dbf", std::ios::binary | std::ios::app);
    out << '\x1a';
  }
  t.open("tail");
  t.pack();
  t.close();
  const string want = slurp("flagged.dbf");
  ASSERT_EQ(u32(want, 4), 4u);
  EXPECT_EQ(byte_at(want, 31), 1);
  for (const char* name : {"none.dbf", "taken.dbf", "tail.dbf"}) EXPECT_EQ(slurp(name), want) << name;
  EXPECT_TRUE(reports_.empty());
}

TEST_F(TableTest, WritesAfterPackCountFromOne) {
  make_table("t", line_layout(), 4);
  rt::Table t;
  t.open("t");
  t.go_to(2);
  t.mark_deleted();
  t.pack();
  // The pack starts the counter at 1; this append adds 1 and the write-back at close another,
  // giving 3. Three kept rows plus the new one make 4.
  t.append();  // 1
  t.put("data", "new");
  t.close();  // 1 write-back
  string bytes = slurp("t.dbf");
  EXPECT_EQ(byte_at(bytes, 31), 3);
  EXPECT_EQ(u32(bytes, 4), 4u);
  EXPECT_EQ(bytes.size(), 97u + 4 * 214);
}

TEST_F(TableTest, PackOfAllRowsLeavesHeaderOnly) {
  make_table("t", line_layout(), 5);
  rt::Table t;
  t.open("t");
  t.for_each([](rt::Table& r) { r.mark_deleted(); });
  // Every row flagged: the file becomes its 97 header bytes with count 0 and counter 1.
  t.pack();
  EXPECT_EQ(t.reccount(), 0u);
  EXPECT_TRUE(t.eof());
  t.close();
  string bytes = slurp("t.dbf");
  ASSERT_EQ(bytes.size(), 97u);
  EXPECT_EQ(u32(bytes, 4), 0u);
  EXPECT_EQ(byte_at(bytes, 31), 1);
}

TEST_F(TableTest, PackOfTableWithoutRowsTouchesNothing) {
  rt::Table t;
  t.create("core", core_layout());
  t.close();
  // A table with no rows has nothing to pack, so both files, aged header included, stay byte for
  // byte.
  age_header("core.dbf", 5);
  const string dbf = slurp("core.dbf");
  t.open("core");
  t.for_each([](rt::Table& r) { r.mark_deleted(); });
  t.pack();
  t.close();
  EXPECT_EQ(slurp("core.dbf"), dbf);
  EXPECT_EQ(slurp("core.dbt"), string("\x01\x00\x00\x00", 4));
}

TEST_F(TableTest, PackMovesMemosWithTheirRows) {
  rt::Table t;
  t.create("core", core_layout());
  // Row 1's 600-byte memo is flagged away. "bee" then takes block 1, the empty text takes no
  // block, and the 100 c's take block 2, so the next free block is 3.
  const string texts[] = {string(600, 'a'), "bee", "", string(100, 'c')};
  for (int i = 0; i < 4; ++i) {
    t.append();
    t.put("nr", "n" + std::to_string(i + 1));
    t.put("ab", texts[i]);
  }
  t.go_to(1);
  t.mark_deleted();
  t.pack();
  ASSERT_EQ(t.reccount(), 3u);
  std::vector<string> got;
  for (t.go_top(); !t.eof(); t.skip()) got.push_back(t.text("ab"));
  EXPECT_EQ(got, (std::vector<string>{"bee", "", string(100, 'c')}));
  t.close();
  string dbt = slurp("core.dbt");
  EXPECT_EQ(u32(dbt, 0), 3u);  // "bee" in block 1, the 100 c in block 2
  // A memo text ends with 0x1A; block 1 starts at byte 512.
  EXPECT_EQ(dbt.substr(512, 4), "bee\x1A");
  // Two 512-byte blocks (the header block and block 1), then the 100 c's and their 0x1A.
  EXPECT_EQ(dbt.size(), 1024u + 101);
  t.open("core");
  // After the pack the first row is the old row 2, and its memo field points at block 1.
  EXPECT_EQ(t.raw(t.field_index("ab")), "         1");
  EXPECT_EQ(t.text("nr"), "n2      ");
}

// ---------------------------------------------------------------- limits

// The record limit: floor((2,147,483,647 - 2,057 - header length) / record
// length). A sparse file with a header claiming that many rows costs no disk.
TEST_F(TableTest, AppendRefusedAtTheTwoGigabyteRecordLimit) {
  // A 60,000-wide field gives rows of 60,001 bytes and a 65-byte header, so (2,147,483,647 - 2,057
  // - 65) / 60,001 = 35,790 rows, with 45,735 bytes left over.
  const int width = 60000;
  make_table("big", {{"c", 'C', width, 0}}, 0);
  const uint64_t hlen = 65, rlen = width + 1;
  const uint64_t limit = (2147483647ull - 2057 - hlen) / rlen;
  ASSERT_EQ(limit, 35790u);
  for (uint64_t count : {limit - 1, limit}) {
    string bytes = slurp_head("big.dbf", hlen);
    set32(bytes, 4, uint32_t(count));
    spit("big.dbf", bytes);
    // truncate grows the file to exactly count rows without writing them; the rows read as zero
    // bytes.
    ASSERT_EQ(::truncate("big.dbf", off_t(hlen + count * rlen)), 0);
    reports_.clear();
    rt::Table t;
    t.open("big");
    ASSERT_TRUE(t.is_open());
    ASSERT_EQ(t.reccount(), count);
    t.append();
    // From limit - 1 one append is allowed and reaches the limit, and the file grows by one row.
    if (count < limit) {
      EXPECT_TRUE(reports_.empty());
      EXPECT_EQ(t.reccount(), limit);
      t.close();
      EXPECT_EQ(fs::file_size("big.dbf"), hlen + limit * rlen);
      EXPECT_EQ(u32(slurp_head("big.dbf", 32), 4), limit);
    } else {
      ASSERT_EQ(reports_.size(), 1u);
      EXPECT_EQ(reports_[0].code, rt::kErrRecordLimit);
      EXPECT_EQ(reports_[0].description, "Limit of 35790 database records below 2GB exceeded");
      EXPECT_EQ(t.reccount(), limit);
      // The value meant for the refused row must not land on the row that
      // stood current (row 1, where opening left it).
      EXPECT_TRUE(t.eof());
      t.put("c", "lost");
      t.close();
      EXPECT_EQ(fs::file_size("big.dbf"), hlen + limit * rlen);
      std::ifstream in("big.dbf", std::ios::binary);
      in.seekg(std::streamoff(hlen));
      string last(8, 'x');
      in.read(last.data(), 8);
      // Row 1 was never written, so its first 8 bytes still read as zeros; a "lost" that landed
      // there would show.
      EXPECT_EQ(last, string(8, '\0'));
    }
  }
  fs::remove("big.dbf");
}

// skip_until stops where skip() row by row stops, and leaves the same files
// and reports: rows across window ends, a changed row left behind, a row
// that cannot be read on the way, the index's order, the end of the table.
TEST_F(TableTest, SkipUntilStopsWhereSkippingRowByRowStops) {
  // Rows of 1,001 bytes: window ends fall inside rows.
  const std::vector<rt::FieldDef> layout = {{"tag", 'C', 3, 0}, {"pad", 'C', 997, 0}};
  // One walk's case: whether the current row is changed before it is left, whether an index orders
  // the rows, and which read fails.
  struct Case {
    const char* what;
    bool change_first;  // the row skip_until leaves was changed
    bool indexed;
    int failing_read;  // that read of t.dbf fails once; 0: none
  };
  const Case cases[] = {
      {"plain", false, false, 0},
      {"changed row left", true, false, 0},
      {"in index order", false, true, 0},
      {"a read fails on the way", false, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    struct Seen {
      std::vector<uint32_t> stops;
      std::vector<size_t> reported_at;  // stops made when a report came
      string file;
      bool operator==(const Seen&) const = default;
    };
    std::vector<uint64_t> read_offsets;
    // walk builds the same 3,000-row table each time, so each run starts from the same bytes;
    // record only gathers the offsets of a clean walk's reads.
    auto walk = [&](bool until, bool record = false) {
      {
        rt::Table t;
        t.create("t", layout);
        for (int r = 1; r <= 3000; ++r) {
          t.append();
          // Rows tagged "C1" are row 1 and every 37th row; of the others every 5th is "PT" and the
          // rest "XX".
          t.put("tag", r % 37 == 0 || r == 1 ? "C1" : r % 5 == 0 ? "PT" : "XX");
          t.put("pad", std::to_string(3000 - r));
        }
        t.close();
      }
      // The failing read is picked by where it reads, as reads ahead go out
      // side by side, in any order: the failing_read-th read of a clean walk.
      bool failed = false;
      rt::sys::FaultHook previous = rt::sys::set_fault_hook([&](rt::sys::Op op, const string& path, size_t*) {
        if (op != rt::sys::Op::Read || !path.ends_with("t.dbf")) return 0;
        if (record) {
          read_offsets.push_back(rt::sys::fault_offset());
          return 0;
        }
        // Only the read at the offset of the failing_read-th recorded read fails, and only once.
        if (failed || c.failing_read == 0 || rt::sys::fault_offset() != read_offsets[size_t(c.failing_read) - 1]) return 0;
        failed = true;
        return EIO;
      });
      reports_.clear();
      Seen seen;
      rt::Table t;
      t.open("t");
      // pad holds 3000 - r as text, so the index order differs from the record order.
      if (c.indexed) t.create_index("t", "pad");
      t.go_top();
      // Bytes 1 and 2 of a row are the tag's first two bytes, past the deletion flag.
      auto wanted = [](std::string_view row) { return row.substr(1, 2) == "C1"; };
      while (!t.eof()) {
        // Every third stop changes the current row, so the step that leaves it must write it back.
        if (c.change_first && seen.stops.size() % 3 == 0) t.put("pad", "changed");
        const size_t before = reports_.size();
        if (until) {
          t.skip_until(wanted);
        } else {
          // The reference: single skips until the end or a wanted row.
          do t.skip();
          while (!t.eof() && !wanted(t.raw_row()));
        }
        seen.stops.push_back(t.recno());
        // This records the stop at which a report came, so both walks must report at the same
        // point.
        if (reports_.size() != before) seen.reported_at.push_back(seen.stops.size());
      }
      t.close();
      rt::sys::set_fault_hook(std::move(previous));
      seen.file = slurp("t.dbf");
      return seen;
    };
    // The recording walk runs first, so the failing read can be matched by offset in the two walks
    // that follow.
    walk(false, true);
    ASSERT_GE(read_offsets.size(), size_t(c.failing_read));
    const Seen row_by_row = walk(false);
    const Seen until = walk(true);
    // The stops, the reports and the final file bytes must all agree.
    EXPECT_TRUE(until == row_by_row);
    EXPECT_EQ(until.stops, row_by_row.stops);
    EXPECT_EQ(until.reported_at, row_by_row.reported_at);
    // 3,000 rows give about 80 "C1" rows, so the walk makes enough stops to cross many window
    // ends.
    EXPECT_GT(row_by_row.stops.size(), 50u);
    // Only the case with a failing read may raise a report.
    EXPECT_EQ(row_by_row.reported_at.empty(), c.failing_read == 0);
  }
}

}  // namespace
