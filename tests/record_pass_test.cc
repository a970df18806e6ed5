/*
 * This tests the loader that splits data2.txt into the "data" line table and the record pass that
 * builds "core". The loader splits on CR LF and stores each line as a three-byte tag column,
 * fieldn, and a text column, data, that is 210 bytes wide. The record pass starts a record at each
 * "PT" row and writes one core row per record, keyed "n1", "n2" and so on. Its tests check tag
 * matching, number reading and rounding, cutting values to field width, and joining continuation
 * rows.
 */
#include <string>
#include <vector>

#include "pass_fixture.h"

namespace {

using testing_util::PassTest;

class LineTableTest : public PassTest {};

TEST_F(LineTableTest, RowsSplitIntoTagColumnAndText) {
  // This input gives nine rows. Only CR LF ends a line, so "A\rB" stays one tag. The blank line
  // gives a blank tag, the trailing 0x1A of "X\x1a" is dropped, and "last" splits into "las" and
  // "t".
  load("FN Export\r\n\r\nER\r\n   cont\r\n   \r\nPT J\r\nX\x1a\r\nA\rB\r\nlast");
  std::vector<std::string> fieldn = column("data", "fieldn");
  std::vector<std::string> data = column("data", "data");
  std::vector<std::string> want_tags = {"FN ", "   ", "ER ", "   ", "   ", "PT ", "X  ", "A\rB", "las"};
  ASSERT_EQ(fieldn, want_tags);
  EXPECT_EQ(rt::trim(data[0]), "Export");
  EXPECT_EQ(data[0].size(), 210u);
  EXPECT_EQ(rt::trim(data[3]), "cont");
  EXPECT_EQ(rt::trim(data[4]), "");
  EXPECT_EQ(rt::trim(data[8]), "t");
  EXPECT_TRUE(reports.empty());
}

TEST_F(LineTableTest, EmptyInputGivesNoRows) {
  load("");
  EXPECT_TRUE(column("data", "data").empty());
}

TEST_F(LineTableTest, ByteTwentySixStrippedOnlyAtTheLineEnd) {
  // Only the final 0x1A of a line is dropped. The one between x and y stays.
  load("AB x\x1ay\x1a\r\n");
  EXPECT_EQ(rt::trim(column("data", "data")[0]), "x\x1ay");
}

class RecordPassTest : public PassTest {};

TEST_F(RecordPassTest, KeysAndSingleLineTags) {
  // The FN, VR and PY lines before the first "PT J" belong to no record, so the first record's
  // year is 2012.
  std::vector<std::string> lines = {"FN Clarivate", "VR 1.0", "PY 1999", "PT J", "PY 2012", "LA English",
                                    "TC 15", "NR 42", "UT WOS:000123456789012345678901234567", "ER", ""};
  for (int k = 2; k <= 10; ++k) {
    lines.push_back("PT J");
    lines.push_back("PY " + std::to_string(2000 + k));
  }
  records(lines);
  auto core = rows("core");
  ASSERT_EQ(core.size(), 10u);
  EXPECT_EQ(core[0]["nr"], "n1");
  EXPECT_EQ(core[0]["py"], "2012");
  EXPECT_EQ(core[0]["la"], "English");
  EXPECT_EQ(core[0]["tc"], "15");
  EXPECT_EQ(core[0]["nref"], "42");
  EXPECT_EQ(core[0]["ut"], "WOS:00012345678901234567890123");  // cut to 30
  EXPECT_EQ(core[9]["nr"], "n10");
  EXPECT_EQ(core[9]["py"], "2010");
  EXPECT_EQ(core[9]["la"], "");
  // Tags missing from a record read as "0" for numeric fields and as blank for text fields.
  EXPECT_EQ(core[9]["tc"], "0");
  EXPECT_EQ(core[9]["nref"], "0");
  EXPECT_TRUE(reports.empty());
}

TEST_F(RecordPassTest, NumbersAndRepeatedTags) {
  struct Case {
    std::string tc;
    std::string stored;
  };
  // Leading digits are kept, and text gives 0. Halves round away from zero, -0.2 stores as 0 and
  // not -0, and the lowercase tag "tc" is not recognised. Values are right-aligned in six bytes.
  const std::vector<Case> cases = {{"TC 12abc", "    12"}, {"TC abc", "     0"}, {"TC 3.6", "     4"},
                                   {"TC -2.5", "    -3"}, {"tc 7", "     0"},   {"TC -0.2", "     0"}};
  std::vector<std::string> lines;
  for (const Case& c : cases) {
    lines.push_back("PT J");
    lines.push_back(c.tc);
  }
  records(lines);
  std::vector<std::string> tc = column("core", "tc");
  ASSERT_EQ(tc.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(tc[i], cases[i].stored) << cases[i].tc;
}

TEST_F(RecordPassTest, RecordStartsAtTheEdges) {
  // " PT" may open the first record; two starts in a row give a blank row;
  // a start on the last row gives none.
  records({"AU Before", " PT", "PY 2001", "PY 2002", "PT J", "PT J", "DT Article", "pt J", "PT J"});
  auto core = rows("core");
  ASSERT_EQ(core.size(), 3u);
  EXPECT_EQ(core[0]["py"], "2002");
  EXPECT_EQ(core[1]["nr"], "n2");
  EXPECT_EQ(core[1]["py"], "");
  EXPECT_EQ(core[1]["dt"], "");
  EXPECT_EQ(core[2]["dt"], "Article");
}

TEST_F(RecordPassTest, NoRecordStartLeavesCoreEmpty) {
  records({"FN x", "AU y", "ER"});
  EXPECT_TRUE(rows("core").empty());
}

TEST_F(RecordPassTest, SplitLineReadWhole) {
  const std::string rp(150, 'r');
  // As the normaliser leaves a long RP line: the first piece ends in the
  // marker, the rest follows on a continuation row.
  records({"PT J", "RP " + rp.substr(0, 97) + "|||", "   " + rp.substr(97), "UT abc|||", "PY 2012"});
  auto core = rows("core");
  ASSERT_EQ(core.size(), 1u);
  EXPECT_EQ(core[0]["rp"], rp);
  // A value that really ends in the marker, with a tagged row after it.
  EXPECT_EQ(core[0]["ut"], "abc|||");
}

TEST_F(RecordPassTest, SplitValueCutToItsField) {
  // The joined 80 bytes are cut to the field's 50: 40 'p' followed by 10 'q'.
  records({"PT J", "PU " + std::string(40, 'p') + "|||", "   " + std::string(40, 'q')});
  EXPECT_EQ(rows("core")[0]["pu"], std::string(40, 'p') + std::string(10, 'q'));
}

}  // namespace
