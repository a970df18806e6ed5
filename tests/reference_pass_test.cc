// The reference pass: which lines give cr rows and under which record key,
// and how each reference is parted into reference text, journal and DOI.
#include <cstdint>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "converter/reference_pass.h"
#include "pass_fixture.h"

namespace {

using testing_util::PassTest;

struct CrRow {
  std::string nr;
  std::string cr;
  std::string journalcr;
  std::string doi;
  bool operator==(const CrRow&) const = default;
};

std::ostream& operator<<(std::ostream& os, const CrRow& r) {
  return os << "{" << r.nr << " | " << r.cr << " | " << r.journalcr << " | " << r.doi << "}";
}

class ReferencePassTest : public PassTest {
 protected:
  // The export through the record pass, then the reference pass; cr's rows
  // with trailing blanks removed (leading blanks are part of the text).
  std::vector<CrRow> run(const std::vector<std::string>& lines) {
    records(lines);
    conv::reference_pass(runtime);
    return cr_rows();
  }
  static std::vector<CrRow> cr_rows() {
    std::vector<std::string> nr = column("cr", "nr");
    std::vector<std::string> cr = column("cr", "cr");
    std::vector<std::string> journalcr = column("cr", "journalcr");
    std::vector<std::string> doi = column("cr", "doi");
    std::vector<CrRow> out;
    for (size_t i = 0; i < nr.size(); ++i) {
      out.push_back({rt::trim(nr[i]), rt::trim(cr[i]), rt::trim(journalcr[i]), rt::trim(doi[i])});
    }
    return out;
  }
  // The header's write counter of a table file.
  static uint8_t write_counter(const std::string& file) { return uint8_t(read_file(file).at(31)); }
};

const std::string kExample = "Doe A, 1999, J EXAMPLE STUD, V12, P34";
const std::string kDoi = "10.1000/ab12";

// Lines of one record (after its "PT J"): the rows it gives, all under n1.
struct LineCase {
  const char* name;
  std::vector<std::string> lines;
  std::vector<CrRow> want;
};

CrRow ref(std::string cr, std::string journalcr, std::string doi = "") {
  return {"n1", std::move(cr), std::move(journalcr), std::move(doi)};
}

std::vector<LineCase> line_cases() {
  const std::string journal80 = "J " + std::string(78, 'X');
  const std::string long_ref = "Doe A, 1999, " + journal80 + ", V12, P34";  // over 90 characters
  const std::string journal40 = "JOURNAL OF APPLIED EXAMPLES AND STUDIES9";
  const std::string doi_tail(60, 'd');
  const std::string split_ref = kExample + ", DOI 10.1000/" + doi_tail;  // over 100: the normaliser splits it
  const std::string long_doi = "10.1000/" + std::string(120, 'e');
  return {
      // The worked rows.
      {"AuthorYearJournal", {"CR " + kExample}, {ref(kExample, "J EXAMPLE STUD")}},
      {"DoiOnTheLine", {"CR " + kExample + ", DOI " + kDoi}, {ref(kExample, "J EXAMPLE STUD", "DOI " + kDoi)}},
      {"YearFirst", {"CR 2001, ANNUAL SURVEY, V3, P5"}, {ref("2001, ANNUAL SURVEY, V3, P5", "ANNUAL SURVEY")}},
      {"NumberIsAPatent", {"CR Doe A, 1999, 12345"}, {ref("Doe A, 1999, 12345", "PATENT")}},
      {"TrailingYearDropped",
       {"CR Doe A, 1999, SERIES REPORT 1998, P7"},
       {ref("Doe A, 1999, SERIES REPORT 1998, P7", "SERIES REPORT")}},
      {"TwoCommaParts", {"CR Doe A, 1999"}, {ref("Doe A, 1999", "")}},
      {"NoComma", {"CR ANONYMOUS"}, {ref("ANONYMOUS", "")}},
      {"DoiOnTheContinuationRow",
       {"CR " + kExample + ", DOI", "     " + kDoi + "  "},
       {ref(kExample, "J EXAMPLE STUD", "DOI " + kDoi)}},

      // The year case and the comma parts.
      {"YearFirstWithoutSecondComma", {"CR 2001, ANNUAL SURVEY"}, {ref("2001, ANNUAL SURVEY", "ANNUAL SURVEY")}},
      {"YearFirstEmptyYearPart", {"CR 2001, , J AFTER, V3"}, {ref("2001, , J AFTER, V3", "J AFTER")}},
      {"YearFirstPartBeginsWithBlank", {"CR 1998,  SPACED, J REAL, V1"}, {ref("1998,  SPACED, J REAL, V1", "J REAL")}},
      {"CommaWithoutBlankCostsACharacter",
       {"CR 2001,ANNUAL SURVEY, V3"},
       {ref("2001,ANNUAL SURVEY, V3", "NNUAL SURVEY")}},
      {"LeadingBlankIsNoYear",
       {"CR ANONYMOUS", "    1999, ANNUAL SURVEY, V3"},
       {ref("ANONYMOUS", ""), ref(" 1999, ANNUAL SURVEY, V3", "V3")}},

      // The trailing number and PATENT.
      {"ShortNumberIsAPatent", {"CR Doe A, 1999, 12"}, {ref("Doe A, 1999, 12", "PATENT")}},
      {"NumbersAtBothEndsArePatent",
       {"CR Doe A, 1999, 1999 STUDY 2001, P3"},
       {ref("Doe A, 1999, 1999 STUDY 2001, P3", "PATENT")}},
      {"BlankBeforeShortTrailingNumber", {"CR Doe A, 1999, ACTA 123, V2"}, {ref("Doe A, 1999, ACTA 123, V2", "ACTA")}},
      {"LastFourNotANumber", {"CR Doe A, 1999, J PHYS 12, V2"}, {ref("Doe A, 1999, J PHYS 12, V2", "J PHYS 12")}},

      // The clean-up at three blanks, and the widths.
      {"RunOfThreeBlanksEndsTheJournal",
       {"CR Doe A, 1999, J   LATER PART, V1"},
       {ref("Doe A, 1999, J   LATER PART, V1", "J")}},
      {"FullWidthJournalKept",
       {"CR Doe A, 1999, " + journal40 + ", V1"},
       {ref("Doe A, 1999, " + journal40 + ", V1", journal40)}},
      {"LongReferenceCutButReadWhole",
       {"CR " + long_ref + ", DOI " + kDoi},
       {ref(long_ref.substr(0, 90), journal80.substr(0, 40), "DOI " + kDoi)}},

      // The DOI part.
      {"TwoDois",
       {"CR " + kExample + ", DOI 10.1/a, DOI 10.1/b"},
       {ref(kExample, "J EXAMPLE STUD", "DOI 10.1/a, DOI 10.1/b")}},
      {"DoiMarkOnTheLastLine", {"CR " + kExample + ", DOI"}, {ref(kExample, "J EXAMPLE STUD", "DOI")}},
      {"DoiMarkBeforeATaggedRow", {"CR " + kExample + ", DOI", "NR 12"}, {ref(kExample, "J EXAMPLE STUD", "DOI")}},
      {"DoiOnTheLineLeavesTheNextRowItsOwn",
       {"CR " + kExample + ", DOI " + kDoi, "   Roe B, 2000, J OTHER, V2"},
       {ref(kExample, "J EXAMPLE STUD", "DOI " + kDoi), ref("Roe B, 2000, J OTHER, V2", "J OTHER")}},
      {"JoinedDoiRowGivesNoRow",
       {"CR " + kExample + ", DOI", "   " + kDoi, "   Roe B, 2000, J OTHER, V2"},
       {ref(kExample, "J EXAMPLE STUD", "DOI " + kDoi), ref("Roe B, 2000, J OTHER, V2", "J OTHER")}},

      // The normaliser's splits are read as one line.
      {"SplitReferenceGivesOneRow",
       {"CR " + split_ref.substr(0, 97) + "|||", "   " + split_ref.substr(97)},
       {ref(kExample, "J EXAMPLE STUD", "DOI 10.1000/" + doi_tail)}},
      {"SplitDoiRowJoinedWhole",
       {"CR " + kExample + ", DOI", "   " + long_doi.substr(0, 97) + "|||", "   " + long_doi.substr(97)},
       {ref(kExample, "J EXAMPLE STUD", ("DOI " + long_doi).substr(0, 90))}},

      // Every continuation row of the block is a reference of its own.
      {"EmptyContinuationRow", {"CR " + kExample, "   "}, {ref(kExample, "J EXAMPLE STUD"), ref("", "")}},
      {"NoCommaAfterAJournal",
       {"CR " + kExample, "   ANONYMOUS"},
       {ref(kExample, "J EXAMPLE STUD"), ref("ANONYMOUS", "")}},
  };
}

TEST_F(ReferencePassTest, ReferenceLines) {
  for (const LineCase& c : line_cases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines = {"PT J"};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(run(lines), c.want);
  }
  EXPECT_TRUE(reports.empty());
}

// Whole exports: which lines are read, and the record key each row gets.
struct ScanCase {
  const char* name;
  std::vector<std::string> lines;
  std::vector<CrRow> want;
};

CrRow keyed(std::string nr, std::string cr, std::string journalcr, std::string doi = "") {
  return {std::move(nr), std::move(cr), std::move(journalcr), std::move(doi)};
}

TEST_F(ReferencePassTest, RecordKeys) {
  const std::vector<ScanCase> cases = {
      {"NoRecordStart", {"FN x", "CR Doe A, 2001, J A, V1"}, {}},
      {"LinesBeforeTheFirstRecordUnread",
       {"FN x", "CR Early E, 1990, J EARLY, V1", "   Early F", "PT J", "CR Doe A, 2001, J A, V1"},
       {keyed("n1", "Doe A, 2001, J A, V1", "J A")}},
      {"FirstRecordStartAsTheRecordPassFindsIt",
       {"FN x", " PT", "CR Doe A, 2001, J A, V1", "PT J", "CR Roe B, 2002, J B, V2"},
       {keyed("n1", "Doe A, 2001, J A, V1", "J A"), keyed("n2", "Roe B, 2002, J B, V2", "J B")}},
      {"BlockEndsAtARecordStart",
       {"PT J", "CR Doe A, 2001, J A, V1", "   Roe B, 2002, J B, V2", "PT J", "CR Poe C, 2003, J C, V3"},
       {keyed("n1", "Doe A, 2001, J A, V1", "J A"), keyed("n1", "Roe B, 2002, J B, V2", "J B"),
        keyed("n2", "Poe C, 2003, J C, V3", "J C")}},
      {"RecordWithoutReferences",
       {"PT J", "TI None", "PT J", "CR Doe A, 2001, J A, V1", "NR 1", "PT J", "CR Roe B, 2002, J B, V2"},
       {keyed("n2", "Doe A, 2001, J A, V1", "J A"), keyed("n3", "Roe B, 2002, J B, V2", "J B")}},
      {"ContinuationOfAnotherTagGivesNoRow",
       {"PT J", "CR Doe A, 2001, J A, V1", "NR 2", "   stray, 1999, J STRAY", "TC 1"},
       {keyed("n1", "Doe A, 2001, J A, V1", "J A")}},
      {"DoiMarkBeforeARecordStart",
       {"PT J", "CR Doe A, 2001, J A, V1, DOI", "PT J", "CR Roe B, 2002, J B, V2"},
       {keyed("n1", "Doe A, 2001, J A, V1", "J A", "DOI"), keyed("n2", "Roe B, 2002, J B, V2", "J B")}},
      {"LowerCaseTagStartsNoRecord",
       {"PT J", "CR Doe A, 2001, J A, V1", "pt J", "CR Roe B, 2002, J B, V2"},
       {keyed("n1", "Doe A, 2001, J A, V1", "J A"), keyed("n1", "Roe B, 2002, J B, V2", "J B")}},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.lines), c.want);
  }
}

TEST_F(ReferencePassTest, RunAgainStartsFromAnEmptyTable) {
  std::vector<CrRow> first = run({"PT J", "CR " + kExample, "   ANONYMOUS"});
  ASSERT_EQ(first.size(), 2u);
  conv::reference_pass(runtime);
  EXPECT_EQ(cr_rows(), first);
}

TEST_F(ReferencePassTest, CleanUpStoresBackEveryJournalWithARun) {
  // A journal of 37 characters finds the run in the field's filling blanks
  // and is written back unchanged, one write more; one of 38 is not touched.
  const std::string j37(37, 'J');
  const std::string j38(38, 'J');
  ASSERT_EQ(run({"PT J", "CR Doe A, 1999, " + j37 + ", V1"})[0].journalcr, j37);
  uint8_t stored_back = write_counter("cr.dbf");
  ASSERT_EQ(run({"PT J", "CR Doe A, 1999, " + j38 + ", V1"})[0].journalcr, j38);
  uint8_t untouched = write_counter("cr.dbf");
  EXPECT_EQ(stored_back, uint8_t(untouched + 1));
}

// Cutting each journal as its row is made, with the stores back counted in a
// second opening of cr, against the clean-up as a sweep of its own over the
// closed table: the same file bytes, write counter included. The journals
// hold blank runs anywhere (at the width too) and two-byte characters cut at
// the width; enough rows to take the counter round its cycle more than once.
TEST_F(ReferencePassTest, JournalsCutAsRowsAreMadeMatchTheSweep) {
  const std::vector<rt::FieldDef> layout = {
      {"NR", 'C', 8, 0}, {"CR", 'C', 90, 0}, {"JOURNALCR", 'C', 40, 0}, {"DOI", 'C', 90, 0}};
  const std::vector<std::string> pieces = {"J", "AB", " ", "  ", "   ", "\xC3\xA9", "CHEM"};
  for (unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 gen(seed);
    std::vector<std::string> journals;
    size_t rows = 300 + gen() % 400;
    for (size_t i = 0; i < rows; ++i) {
      std::string j;
      size_t want = gen() % 48;
      while (j.size() < want) j += pieces[gen() % pieces.size()];
      journals.push_back(j);
    }
    {
      rt::Table sweep;
      sweep.create("sweep", layout);
      for (const std::string& j : journals) {
        sweep.append();
        sweep.put_text(2, j);
      }
      sweep.close();
      sweep.open("sweep");
      sweep.for_each([](rt::Table& t) {
        std::string_view journal = t.raw(2);
        size_t run = journal.find("   ");
        if (run == std::string_view::npos) return;
        if (rt::trim_view(journal).size() <= run) {
          t.count_writes(1);
          return;
        }
        t.put_text(2, std::string(journal.substr(0, run + 1)));
      });
      sweep.close();
    }
    {
      rt::Table made;
      made.create("made", layout);
      uint32_t stored_back = 0;
      for (const std::string& j : journals) {
        made.append();
        made.put_text(2, j);
        if (conv::cut_journal_at_blank_run(made, 2)) ++stored_back;
      }
      made.close();
      made.open("made");
      made.count_writes(stored_back);
      made.close();
    }
    EXPECT_EQ(read_file("made.dbf"), read_file("sweep.dbf")) << "seed " << seed;
  }
}

}  // namespace
