/*
 * Tests field_pass. Each test runs the fixture's records step over tagged export lines, then
 * field_pass over the same runtime. It then checks the rows of the core, au, af and em tables, the
 * memo file core.dbt and the reports. Continuation lines join with one blank, and pieces ending in
 * "|||" join with none. Values are cut to their field widths, and author rows are numbered per tag
 * within each record.
 */
#include <string>
#include <vector>

#include "pass_fixture.h"
#include "runtime/table.h"

namespace {

using testing_util::PassTest;

class FieldPassTest : public PassTest {
 protected:
  // records runs first so that field_pass has records to read, the same order as record_pass then
  // field_pass in SplitAbstractHoldsNoMarker.
  void fields(const std::vector<std::string>& lines) {
    records(lines);
    conv::field_pass(runtime);
  }
  // Blank-pads s to w characters, 210 by default, the width the abstract column comes back at in
  // these tests.
  static std::string pad(const std::string& s, size_t w = 210) { return s + std::string(w - s.size(), ' '); }
};

TEST_F(FieldPassTest, JoinedTexts) {
  // FN and TI before the first PT J belong to no record, and TIX is a different tag from TI. So
  // core gets two rows, and the TIX continuation joins nothing.
  fields({"FN x", "TI Before the first record", "PT J", "TI A title", "   over three", "     lines",
          "SO JOURNAL", "   OF THINGS", "WC Ecology", "C1 [A] Univ", "   Univ Two", "ID Alpha; Beta", "ER",
          "PT J", "TI Second", "TIX skipped", "   not joined", "TI Third"});
  auto core = rows("core");
  ASSERT_EQ(core.size(), 2u);
  // A continuation loses its first three columns and keeps the rest: "     lines" gives two
  // blanks, plus the joining blank, makes three.
  EXPECT_EQ(core[0]["ti"], "A title over three   lines");
  EXPECT_EQ(core[0]["so"], "JOURNAL OF THINGS");
  EXPECT_EQ(core[0]["wc"], "Ecology");
  EXPECT_EQ(core[0]["id"], "Alpha; Beta");
  EXPECT_EQ(core[1]["ti"], "Third");  // a second TI replaces the first
  EXPECT_TRUE(rows("em").empty());
  EXPECT_TRUE(reports.empty());
}

TEST_F(FieldPassTest, CutToTheFieldWidths) {
  std::string line(200, 'a');
  fields({"PT J", "TI " + line, "   " + line, "SO " + std::string(160, 's')});
  auto core = rows("core");
  // The title is cut at 200 + 1 + 53 = 254 characters and the source at 154.
  EXPECT_EQ(core[0]["ti"], line + " " + std::string(53, 'a'));
  EXPECT_EQ(core[0]["so"], std::string(154, 's'));
  EXPECT_TRUE(reports.empty());
}

TEST_F(FieldPassTest, SplitPiecesRejoinedWithoutMarker) {
  // A title line of 97 + 100 + 20 characters as the normaliser splits it,
  // then an ordinary continuation line.
  std::string a(97, 'a'), b(100, 'b'), c(20, 'c');
  fields({"PT J", "TI " + a + "|||", "   " + b + "|||", "   " + c, "   end", "DE one; two;", "   three; four",
          "   five"});
  auto core = rows("core");
  // 97 + 100 + 20 joined bytes plus " end" is 221, under 254, so substr leaves it whole.
  EXPECT_EQ(core[0]["ti"], (a + b + c + " end").substr(0, 254));
  EXPECT_EQ(core[0]["de"], "one; two; three; four five");
}

TEST_F(FieldPassTest, MarkerRules) {
  // A blank before the marker stays; a marker with a tagged row after it is
  // the text's own and stays too.
  fields({"PT J", "TI word |||", "   next", "SO Ends in |||", "PY 2001"});
  auto core = rows("core");
  // The marker is dropped but the blank before it stays, so no second blank is added: "word next".
  EXPECT_EQ(core[0]["ti"], "word next");
  EXPECT_EQ(core[0]["so"], "Ends in |||");
}

TEST_F(FieldPassTest, AuthorRowsNumberedPerTag) {
  fields({"PT J", "AU Smith, J", "   Doe, A", "   ", "AF Smith, John", "EM j@x.org", "PT J", "AU Roe, R"});
  auto au = rows("au");
  ASSERT_EQ(au.size(), 4u);
  EXPECT_EQ(au[0]["au"], "Smith, J");
  EXPECT_EQ(au[0]["aunr"], "1");
  EXPECT_EQ(au[1]["aunr"], "2");
  EXPECT_EQ(au[2]["au"], "");  // an empty continuation line still counts
  EXPECT_EQ(au[2]["aunr"], "3");
  // nr names the record (n1, n2) while aunr restarts at 1 in each record and tag.
  EXPECT_EQ(au[3]["nr"], "n2");
  EXPECT_EQ(au[3]["aunr"], "1");
  auto af = rows("af");
  ASSERT_EQ(af.size(), 1u);
  EXPECT_EQ(af[0]["aunr"], "1");
  EXPECT_EQ(af[0]["nr"], "n1");
  EXPECT_EQ(rows("em").size(), 1u);
  EXPECT_TRUE(std::filesystem::exists("au.idx"));
}

TEST_F(FieldPassTest, SplitAuthorLineGivesOneRow) {
  std::string name(97, 'n');
  fields({"PT J", "AU " + name + "|||", "   tail", "   Second, S"});
  auto au = rows("au");
  ASSERT_EQ(au.size(), 2u);
  // The rejoined author piece is cut to 80 characters.
  EXPECT_EQ(au[0]["au"], (name + "tail").substr(0, 80));
  EXPECT_EQ(au[1]["au"], "Second, S");
  EXPECT_EQ(au[1]["aunr"], "2");
}

TEST_F(FieldPassTest, TagRunsToTheLastRow) {
  fields({"PT J", "AF One", "   Two"});
  EXPECT_EQ(rows("af").size(), 2u);
}

TEST_F(FieldPassTest, OneLineAbstractKeepsItsWholeValue) {
  fields({"PT J", "AB Short abstract."});
  EXPECT_EQ(column("core", "ab")[0], pad("Short abstract."));
  // 512 + 210 bytes and the terminator: the memo went to block 1.
  std::string dbt = read_file("core.dbt");
  // One 512-byte header block, then the 210-byte value and a terminator in block 1. The header's
  // first four bytes hold the next free block, little-endian 2.
  ASSERT_EQ(dbt.size(), 512u + 210u + 1u);
  EXPECT_EQ(dbt.substr(0, 4), std::string("\x02\0\0\0", 4));
}

TEST_F(FieldPassTest, MultiLineAbstractLeavesItsTrailInTheMemoFile) {
  // Three lines: 210, then 210 + 1 + 210 = 421 (fits in place with its
  // terminator), then 300 + 1 + 210 = 511... written each time whole.
  std::string l1(150, 'a'), l2(150, 'b'), l3(150, 'c'), l4(150, 'd');
  fields({"PT J", "AB " + l1, "   " + l2, "   " + l3, "   " + l4});
  std::string text = l1 + " " + l2 + " " + l3 + " " + pad(l4);
  EXPECT_EQ(column("core", "ab")[0], text);
  std::string dbt = read_file("core.dbt");
  // Writes: 210 (block 1), 361 (in place), 512 -> moves to block 2 (needs 2
  // blocks), 663 (fits in blocks 2-3). Next free block: 4.
  EXPECT_EQ(dbt.substr(0, 4), std::string("\x04\0\0\0", 4));
  // The final text is 4 × 150 + 3 + 60 padding = 663 bytes, written at block 2 (offset 1024) with
  // its terminator.
  EXPECT_EQ(dbt.size(), 1024u + text.size() + 1u);
  EXPECT_EQ(dbt.substr(1024, text.size()), text);
  EXPECT_EQ(dbt.substr(512, 301), l1 + " " + l2);  // the shorter version stays behind
}

TEST_F(FieldPassTest, SplitAbstractHoldsNoMarker) {
  std::string line(3000, 'x');
  // A blank every seven characters gives the normaliser places to split this 3000-character line.
  for (size_t i = 0; i < line.size(); i += 7) line[i] = ' ';
  line.front() = 'S';
  write_file("data.txt", "PT J\r\nAB " + line + "\r\nER\r\n");
  conv::normalise_input(runtime);
  conv::generate(runtime);
  conv::load_line_table(runtime);
  conv::record_pass(runtime);
  conv::field_pass(runtime);
  std::string ab = column("core", "ab")[0];
  // The comparison trims both sides, since the column comes back padded.
  EXPECT_EQ(rt::trim(ab), rt::trim(line));
  EXPECT_EQ(read_file("core.dbt").find("|||"), std::string::npos);
}

TEST_F(FieldPassTest, NoRecordLeavesTablesEmpty) {
  fields({"AU Nobody", "TI nothing"});
  EXPECT_TRUE(rows("au").empty());
  EXPECT_TRUE(rows("core").empty());
  EXPECT_TRUE(std::filesystem::exists("au.idx"));
}

}  // namespace
