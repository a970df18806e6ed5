// The batch step of sc09: batch.txt from core and au, built directly in the
// test (wc is left empty, so the count step counts nothing).
#include <filesystem>
#include <string>
#include <vector>

#include "categories/sc09.h"
#include "pass_fixture.h"
#include "runtime/table.h"

namespace {

using testing_util::PassTest;

// Checks sc09's batch step by filling core and au through fill, running categories::sc09 and
// comparing batch.txt byte for byte with each case's text. The expected texts show the line
// format: each record starts with a line feed, followed by the lowercased title, year, volume,
// first page, the first author with its commas removed, and nr, each ending in "|". SetUp creates
// an empty wc once, and every case then reuses that same runtime and directory.
struct CoreRow {
  std::string nr, so, j9, py, vl, bp;
};
// aunr is stored but does not choose the author: the cases expect the first au row in table order
// for the key, even when a later row has a lower aunr.
struct AuRow {
  std::string nr, au;
  int aunr;
};

struct BatchCase {
  const char* name;
  std::vector<CoreRow> core;
  std::vector<AuRow> au;
  std::string batch;  // batch.txt, byte for byte
};

class BatchFileTest : public PassTest {
 protected:
  // wc is created after conv::generate and closed without rows; its layout is nr C8, wc C60, wcnr
  // N4.
  void SetUp() override {
    conv::generate(runtime);
    rt::Table wc;
    wc.create("wc", {{"nr", 'C', 8, 0}, {"wc", 'C', 60, 0}, {"wcnr", 'N', 4, 0}});
    wc.close();
  }

  // Both tables are zapped before the appends, so rows from the previous case in a loop never
  // reach the next run of sc09.
  void fill(const BatchCase& c) {
    rt::Table core;
    core.open("core");
    core.zap();
    for (const CoreRow& r : c.core) {
      core.append();
      core.put("nr", r.nr);
      core.put("so", r.so);
      core.put("j9", r.j9);
      core.put("py", r.py);
      core.put("vl", r.vl);
      core.put("bp", r.bp);
      // ti and ab get text in every row so that a case would fail if either ever reached
      // batch.txt.
      core.put("ti", "A title that is not written");
      core.put("ab", "An abstract that is not written");
    }
    core.close();
    rt::Table au;
    au.open("au");
    au.zap();
    for (const AuRow& r : c.au) {
      au.append();
      au.put("nr", r.nr);
      au.put("au", r.au);
      // The numeric field is written through the double overload, as in the other fills.
      au.put("aunr", double(r.aunr));
    }
    au.close();
  }
};

TEST_F(BatchFileTest, Lines) {
  const CoreRow plain{"n1", "JOURNAL OF THINGS", "J THINGS", "2001", "12", "345"};
  // Worked example for "odd commas": ",Van, der, Berg,,A," loses every comma to give "Van der
  // BergA", which lowercases to "van der berga", so nothing is put in the comma's place.
  const BatchCase cases[] = {
      {"one record, its author's comma removed",
       {plain},
       {{"n1", "Smith, JA", 1}},
       "\njournal of things|2001|12|345|smith ja|n1|"},
      {"every comma goes, blanks inside stay",
       {plain},
       {{"n1", "De La Cruz, J", 1}, {"n1", "Other, B", 2}},
       "\njournal of things|2001|12|345|de la cruz j|n1|"},
      {"odd commas",
       {plain},
       {{"n1", ",Van, der, Berg,,A,", 1}},
       "\njournal of things|2001|12|345|van der berga|n1|"},
      {"the first au row in table order, whatever its number",
       {plain},
       {{"n2", "Else, E", 1}, {"n1", "First, F", 2}, {"n1", "Second, S", 1}, {"n1", "Third, T", 3}},
       "\njournal of things|2001|12|345|first f|n1|"},
      {"n1 is not the beginning of n10 to n19",
       {plain},
       {{"n10", "Ten, A", 1}, {"n11", "Eleven, B", 1}, {"n12", "Twelve, C", 1}, {"n13", "X, D", 1},
        {"n14", "X, E", 1}, {"n15", "X, F", 1}, {"n16", "X, G", 1}, {"n17", "X, H", 1},
        {"n18", "X, I", 1}, {"n19", "Nineteen, J", 1}},
       "\njournal of things|2001|12|345||n1|"},
      {"n1 found after the rows of n10 to n19",
       {plain, {"n10", "T", "", "1", "2", "3"}},
       {{"n10", "Ten, A", 1}, {"n19", "Nineteen, J", 1}, {"n1", "One, O", 1}},
       "\njournal of things|2001|12|345|one o|n1|\nt|1|2|3|ten a|n10|"},
      {"a record without au rows",
       {{"n7", "J", "", "1999", "3", "7"}},
       {{"n6", "Before, B", 1}, {"n8", "After, A", 1}},
       "\nj|1999|3|7||n7|"},
      {"no au rows at all", {plain}, {}, "\njournal of things|2001|12|345||n1|"},
      {"\"&\" in the title: the abbreviation",
       {{"n1", "INFORMATION PROCESSING & MANAGEMENT", "INFORM PROCESS MANAG", "2005", "41", "1"}},
       {{"n1", "Smith, J", 1}},
       "\ninform process manag|2005|41|1|smith j|n1|"},
      {"\"&\" in the title and a blank abbreviation",
       {{"n1", "A & B", "", "2005", "41", "1"}},
       {{"n1", "Smith, J", 1}},
       "\n|2005|41|1|smith j|n1|"},
      {"\"&\" only in the abbreviation",
       {{"n1", "A AND B", "A & B", "2005", "41", "1"}},
       {},
       "\na and b|2005|41|1||n1|"},
      {"empty year, volume and first page",
       {{"n1", "JOURNAL", "J", "", "", ""}},
       {{"n1", "Smith, J", 1}},
       "\njournal||||smith j|n1|"},
      {"only trailing blanks go; year, volume and page keep their case",
       {{"n1", "  LEADING   AND INNER  ", "", " 2001", "Suppl 2", "A12"}},
       {{"n1", "  Lead, A", 1}},
       "\n  leading   and inner| 2001|Suppl 2|A12|  lead a|n1|"},
      {"a \"|\" in the title is written unchanged",
       {{"n1", "PIPE | TITLE", "", "2001", "1", "2"}},
       {},
       "\npipe | title|2001|1|2||n1|"},
      {"two rows, no line feed after the last",
       {plain, {"n2", "SECOND", "", "2002", "1", "9"}},
       {{"n2", "Two, B", 1}, {"n1", "One, A", 1}},
       "\njournal of things|2001|12|345|one a|n1|\nsecond|2002|1|9|two b|n2|"},
      {"no rows", {}, {{"n1", "Smith, J", 1}}, ""},
  };
  // batch.txt is read after each run, so each case only sees the file that the run it just made
  // wrote.
  for (const BatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    fill(c);
    categories::sc09(runtime);
    EXPECT_EQ(read_file("batch.txt"), c.batch);
  }
  // Reports are checked once, after all cases, so a report from any case fails the test.
  EXPECT_TRUE(reports.empty());
}

TEST_F(BatchFileTest, FullWidthValues) {
  // A 154-character title, an 80-character author and an 8-character key
  // come through whole.
  const std::string so = std::string(150, 'S') + " END";
  // With its comma removed, the author becomes 70 'a', a blank and "bcdefgh", 78 characters; the
  // key "n1234567" fills all 8 characters of nr.
  const std::string au = std::string(70, 'A') + ", BCDEFGH";
  // The name and batch of this BatchCase stay empty, since fill reads only its core and au rows.
  fill({"", {{"n1234567", so, "", "2001", "1", "2"}}, {{"n1234567", au, 1}}, ""});
  categories::sc09(runtime);
  EXPECT_EQ(read_file("batch.txt"),
            "\n" + rt::lower(so) + "|2001|1|2|" + std::string(70, 'a') + " bcdefgh|n1234567|");
  EXPECT_TRUE(reports.empty());
}

TEST_F(BatchFileTest, IndexOverAuAndNothingLeftOpen) {
  fill({"", {{"n1", "J", "", "1", "2", "3"}}, {{"n1", "Smith, J", 1}}, ""});
  categories::sc09(runtime);
  EXPECT_TRUE(std::filesystem::exists("nr.idx"));
  // The tables read are left as they were.
  EXPECT_EQ(rows("au").size(), 1u);
  EXPECT_EQ(rows("core").size(), 1u);
  // Work areas are numbered from 1 to rt::kWorkAreas inclusive, and every one of them must be
  // closed after the run.
  for (int area = 1; area <= rt::kWorkAreas; ++area) EXPECT_FALSE(runtime.area(area).is_open()) << area;
  EXPECT_FALSE(runtime.channels().alternate.is_open());
  // A second run replaces batch.txt.
  fill({"", {}, {}, ""});
  categories::sc09(runtime);
  EXPECT_EQ(read_file("batch.txt"), "");
  EXPECT_TRUE(reports.empty());
}

}  // namespace
