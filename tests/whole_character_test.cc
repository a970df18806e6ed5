// A text that fills its character field never ends in half a UTF-8
// character; shorter texts, memos and the line table keep their bytes.
#include <gtest/gtest.h>

#include <string>

#include "pass_fixture.h"
#include "runtime/table.h"
#include "table_fixture.h"

namespace {

using std::string;

struct WholeCase {
  const char* name;
  int width;
  string value;
  string stored;
};

void PrintTo(const WholeCase& c, std::ostream* os) { *os << c.name; }

string a(size_t n) { return string(n, 'a'); }

class WholeCharacterTest : public tabletest::TableDirTest,
                           public ::testing::WithParamInterface<WholeCase> {};

TEST_P(WholeCharacterTest, StoresWholeCharactersOnly) {
  const WholeCase& c = GetParam();
  ASSERT_EQ(c.stored.size(), size_t(c.width));
  rt::Table t;
  t.create("t", {{"c", 'C', c.width, 0}});
  t.append();
  t.put("c", c.value);
  EXPECT_EQ(t.text("c"), c.stored);
  t.close();
  EXPECT_EQ(tabletest::slurp("t.dbf").substr(32 + 32 + 1), " " + c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, WholeCharacterTest,
    ::testing::Values(
        // "ü" C3 BC, "€" E2 82 AC, "😀" F0 9F 98 80, cut by the procedures
        // at the field's width.
        WholeCase{"TwoByteCutAt254", 254, a(253) + "\xC3", a(253) + " "},
        WholeCase{"ThreeByteOneKeptAt254", 254, a(253) + "\xE2", a(253) + " "},
        WholeCase{"ThreeByteTwoKeptAt254", 254, a(252) + "\xE2\x82", a(252) + "  "},
        WholeCase{"FourByteThreeKeptAt254", 254, a(251) + "\xF0\x9F\x98", a(251) + "   "},
        WholeCase{"TwoByteCutAt80", 80, "G\xC3\xBCrsakal, " + a(68) + "\xC3",
                  "G\xC3\xBCrsakal, " + a(68) + " "},
        WholeCase{"ThreeByteTwoKeptAt80", 80, a(78) + "\xE2\x82", a(78) + "  "},
        WholeCase{"FourByteOneKeptAt80", 80, a(79) + "\xF4", a(79) + " "},
        WholeCase{"FourByteTwoKeptAt80", 80, a(78) + "\xF0\x9F", a(78) + "  "},
        // The cut to the width comes first: a longer text loses its
        // straddling character too.
        WholeCase{"LongerTextCutInsideACharacter", 254, a(253) + "\xC3\xBC" + a(20), a(253) + " "},
        WholeCase{"OnlyHalfACharacter", 3, "\xF0\x9F\x98", "   "},
        // Whole characters ending exactly at the width stay.
        WholeCase{"WholeTwoByteEndsAtWidth", 80, a(78) + "\xC3\xBC", a(78) + "\xC3\xBC"},
        WholeCase{"WholeThreeByteEndsAtWidth", 254, a(251) + "\xE2\x82\xAC",
                  a(251) + "\xE2\x82\xAC"},
        WholeCase{"WholeFourByteEndsAtWidth", 254, a(250) + "\xF0\x9F\x98\x80",
                  a(250) + "\xF0\x9F\x98\x80"},
        // Bytes that announce no UTF-8 character stay.
        WholeCase{"Latin1Untouched", 80, "M\xFCnchen, G\xFCrsakal, caf\xE9s, " + a(53) + "\xFC",
                  "M\xFCnchen, G\xFCrsakal, caf\xE9s, " + a(53) + "\xFC"},
        WholeCase{"NoLeadAboveF4OrBelowC2", 80, a(78) + "\xC1\xF5", a(78) + "\xC1\xF5"},
        WholeCase{"BeginsWithContinuationBytes", 3, "\x80\x9F\xBF", "\x80\x9F\xBF"},
        WholeCase{"ContinuationBytesBeyondAnyLead", 80, a(76) + "\x80\x80\x80\x80",
                  a(76) + "\x80\x80\x80\x80"},
        // A text shorter than its field is stored as it comes.
        WholeCase{"ShorterTextUntouched", 254, a(252) + "\xC3", a(252) + "\xC3 "},
        WholeCase{"ShorterHalfFourByteUntouched", 80, a(70) + "\xF0\x9F",
                  a(70) + "\xF0\x9F" + string(8, ' ')}),
    [](const auto& info) { return string(info.param.name); });

using MemoBytesTest = tabletest::TableDirTest;

TEST_F(MemoBytesTest, MemoKeepsAHalfCharacterAtItsEnd) {
  const string text = a(300) + "\xE2\x82";
  rt::Table t;
  t.create("m", {{"ab", 'M', 10, 0}});
  t.append();
  t.put("ab", text);
  EXPECT_EQ(t.memo(0), text);
}

class LineTableBytesTest : public testing_util::PassTest {};

TEST_F(LineTableBytesTest, LineTableKeepsTheFilesBytes) {
  // Byte 210 of the line is the last the row holds: half of "ü". A tag
  // column of half a four-byte character must not turn into the blanks of
  // a continuation line.
  const string cut_at_row_end = "AB " + a(206) + "\xC3\xBC" + a(10);
  const string half_tag = "\xF0\x9F\x98 tail";
  load("PT J\r\n" + cut_at_row_end + "\r\n" + half_tag + "\r\nER\r\n");
  std::vector<string> data = column("data", "data");
  std::vector<string> tags = column("data", "fieldn");
  ASSERT_EQ(data.size(), 4u);
  EXPECT_EQ(tags[1], "AB ");
  EXPECT_EQ(data[1], cut_at_row_end.substr(3, 207) + "   ");
  EXPECT_EQ(tags[2], "\xF0\x9F\x98");
  EXPECT_EQ(data[2], " tail" + string(205, ' '));
}

}  // namespace
