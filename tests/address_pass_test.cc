// The address pass over small exports: the rows of cs (addresses, reprint
// addresses, countries, de-duplication) and the links it has csau write.
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "converter/address_pass.h"
#include "pass_fixture.h"

namespace {

using testing_util::PassTest;

// One cs row as the tests compare it; the defaulted == lets EXPECT_EQ compare vectors of rows
// field by field.
struct CsRow {
  std::string csnr;
  std::string cs;
  std::string country;
  bool operator==(const CsRow&) const = default;
};

// Lets gtest print a CsRow in a failed comparison; the quotes show an empty cs or country, and
// blanks at either end.
std::ostream& operator<<(std::ostream& os, const CsRow& r) {
  return os << "(" << r.csnr << ", \"" << r.cs << "\", \"" << r.country << "\")";
}

// Fixture for the address pass; the helpers read the tables back in file order, so the expected
// vectors also pin the order rows were written.
class AddressPassTest : public PassTest {
 protected:
  // Writes the lines as the export, then runs the field pass and the address pass in that order,
  // as every test here does before reading cs and csau.
  void addresses(const std::vector<std::string>& lines) {
    records(lines);
    conv::field_pass(runtime);
    conv::address_pass(runtime);
  }
  // Leaves the nr column out: each parameterised case is a single record, so only the address
  // parts are compared.
  static std::vector<CsRow> cs_rows() {
    std::vector<CsRow> out;
    for (auto& r : rows("cs")) out.push_back({r["csnr"], r["cs"], r["country"]});
    return out;
  }
  // "nr csnr cs" of every row, in file order.
  static std::vector<std::string> keyed(const std::string& table, const std::vector<std::string>& fields) {
    std::vector<std::string> out;
    for (auto& r : rows(table)) {
      std::string line;
      // Fields are joined by one blank, so nr "n2", csnr "999", cs "Univ A" give "n2 999 Univ A";
      // an empty first field adds no leading blank.
      for (const auto& f : fields) line += (line.empty() ? "" : " ") + r[f];
      out.push_back(line);
    }
    return out;
  }
};

// One record's lines after "PT J", and the cs rows they give.
struct RowCase {
  // Also the gtest parameter name, so it must be a valid identifier and unique within its suite.
  const char* name;
  // The record's lines after the "PT J" that Rows puts in front.
  std::vector<std::string> lines;
  // Expected cs rows in file order; empty means the lines give no row.
  std::vector<CsRow> want;
};

// Makes gtest print just the case name for a failing parameter.
void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

class AddressRowTest : public AddressPassTest, public ::testing::WithParamInterface<RowCase> {};

// Each case is made one record by the "PT J" in front, and must raise no report.
TEST_P(AddressRowTest, Rows) {
  std::vector<std::string> lines = {"PT J"};
  lines.insert(lines.end(), GetParam().lines.begin(), GetParam().lines.end());
  addresses(lines);
  EXPECT_EQ(cs_rows(), GetParam().want);
  EXPECT_TRUE(reports.empty());
}

// Names each instantiated case after RowCase::name.
auto case_name = [](const auto& info) { return std::string(info.param.name); };

// Joined without blanks across the "|||" pieces, the 297 characters are cut to 254 in cs; with no
// comma the whole text is the country, cut to 80, which leaves only k97's first 80 'a's.
const std::string k97(97, 'a'), k100(100, 'b');

// The C1 block: a closed [author list] is taken off, an unclosed one stays; a trailing dot goes;
// csnr counts from 1 in each block, even over an empty line; a line with non-blanks inside its tag
// columns ends the block; "|||" at a line's end joins the next piece with no blank, but is kept
// when the next line starts another tag.
INSTANTIATE_TEST_SUITE_P(
    Addresses, AddressRowTest,
    ::testing::Values(
        RowCase{"AuthorListTakenOff",
                {"C1 [Smith, J] Univ A, Dept B, City, Germany."},
                {{"1", "Univ A, Dept B, City, Germany", "Germany"}}},
        RowCase{"WithoutAuthorList", {"C1    Univ A, City, Norway"}, {{"1", "Univ A, City, Norway", "Norway"}}},
        RowCase{"ListWithoutClosingBracketStays",
                {"C1 [Smith, J; Doe, A Univ A, City, Norway"},
                {{"1", "[Smith, J; Doe, A Univ A, City, Norway", "Norway"}}},
        RowCase{"EmptyLineStillARow", {"C1 ", "   Univ B, Oslo, Norway"}, {{"1", "", ""}, {"2", "Univ B, Oslo, Norway", "Norway"}}},
        RowCase{"NumberedWithinEachBlock",
                {"C1 Univ A, X, Norway", "   Univ B, Y, Sweden", "   Univ C, Z, Finland", "TI t", "C1 Univ D, W, Chile"},
                {{"1", "Univ A, X, Norway", "Norway"},
                 {"2", "Univ B, Y, Sweden", "Sweden"},
                 {"3", "Univ C, Z, Finland", "Finland"},
                 {"1", "Univ D, W, Chile", "Chile"}}},
        RowCase{"OtherTwoBlankTagEndsTheBlock",
                {"C1 Univ A, X, Norway", "  XUniv B, Y, Sweden"},
                {{"1", "Univ A, X, Norway", "Norway"}}},
        RowCase{"SplitInsideTheListGivesOneRow",
                {"C1 [Smith, J; Do|||", "   e, A] Univ A, Dept B, |||", "   City, Norway"},
                {{"1", "Univ A, Dept B, City, Norway", "Norway"}}},
        RowCase{"SplitWithoutListGivesOneRow",
                {"C1 Univ A, Dept |||", "   B, City, |||", "   Norway", "   Univ C, Oslo, Norway"},
                {{"1", "Univ A, Dept B, City, Norway", "Norway"}, {"2", "Univ C, Oslo, Norway", "Norway"}}},
        RowCase{"SplitPieceWithBracketKept",
                {"C1 [Smith, J] Univ A, |||", "   [Lab] City, Norway"},
                {{"1", "Univ A, [Lab] City, Norway", "Norway"}}},
        RowCase{"MarkerOfTheExportStays",
                {"C1 Univ A, City, Norway|||", "EM a@b.org"},
                {{"1", "Univ A, City, Norway|||", "Norway|||"}}},
        RowCase{"CutToTheFieldWidths",
                {"C1 " + k97 + "|||", "   " + k100 + "|||", "   " + k100},
                {{"1", (k97 + k100 + k100).substr(0, 254), k97.substr(0, 80)}}}),
    case_name);

// The country is the text after the last comma, or the whole text when there is none: "MA 02139
// USA." gives "USA", a state with a postal code gives "USA", and of two trailing dots only one
// goes, in cs and country alike.
INSTANTIATE_TEST_SUITE_P(
    Countries, AddressRowTest,
    ::testing::Values(
        RowCase{"TrailingDotsLoseOne",
                {"C1 Univ A, City, Germany.."},
                {{"1", "Univ A, City, Germany.", "Germany."}}},
        RowCase{"UsaInside", {"C1 Univ A, City, MA 02139 USA."}, {{"1", "Univ A, City, MA 02139 USA", "USA"}}},
        RowCase{"StateAndPostalCode", {"C1 Univ A, City, CA 94305"}, {{"1", "Univ A, City, CA 94305", "USA"}}},
        RowCase{"England", {"C1 Univ A, London, England"}, {{"1", "Univ A, London, England", "England"}}},
        RowCase{"PeoplesRChina",
                {"C1 Univ A, Beijing, Peoples R China"},
                {{"1", "Univ A, Beijing, Peoples R China", "Peoples R China"}}},
        RowCase{"Uk", {"C1 Univ A, Leeds, UK"}, {{"1", "Univ A, Leeds, UK", "UK"}}},
        RowCase{"NoCommaIsItsOwnCountry", {"C1 Univ Nowhere"}, {{"1", "Univ Nowhere", "Univ Nowhere"}}},
        RowCase{"CountryCut",
                {"C1 Univ A, " + std::string(90, 'x')},
                {{"1", "Univ A, " + std::string(90, 'x'), std::string(80, 'x')}}}),
    case_name);

// Reprint rows take csnr 999 and the text after the "(reprint author), " part, or the whole line
// without it. No row comes from an author alone, a text without a comma, or "USA, USA"; a repeated
// last country is dropped except for Luxembourg. Continuation lines join with a blank, "|||"
// pieces without one, and here a "|||" left before the next tag is removed.
INSTANTIATE_TEST_SUITE_P(
    Reprints, AddressRowTest,
    ::testing::Values(
        RowCase{"AuthorPartCut",
                {"RP Smith, J (reprint author), Univ A, City, France"},
                {{"999", "Univ A, City, France", "France"}}},
        RowCase{"NothingAfterTheAuthor", {"RP Smith, J (reprint author)"}, {}},
        RowCase{"RepeatedCountryDropped",
                {"RP Smith, J (reprint author), Univ A, Kyoto, Japan, Japan"},
                {{"999", "Univ A, Kyoto, Japan", "Japan"}}},
        RowCase{"LuxembourgKept",
                {"RP Smith, J (reprint author), Univ A, Luxembourg, Luxembourg"},
                {{"999", "Univ A, Luxembourg, Luxembourg", "Luxembourg"}}},
        RowCase{"NoCommaNoRow", {"RP Smith, J (reprint author), Univ A"}, {}},
        RowCase{"NoCommaLuxembourgKept",
                {"RP Smith, J (reprint author), Luxembourg"},
                {{"999", "Luxembourg", "Luxembourg"}}},
        RowCase{"UsaUsaNoRow", {"RP Smith, J (reprint author), USA, USA"}, {}},
        RowCase{"WithoutParenthesisWhole", {"RP Univ A, City, France"}, {{"999", "Univ A, City, France", "France"}}},
        RowCase{"ContinuationLinesJoinedWithABlank",
                {"RP Smith, J (reprint author), Univ A,", "   City,", "  XFrance"},
                {{"999", "Univ A, City, France", "France"}}},
        RowCase{"SplitLineReadWhole",
                {"RP Smith, J (reprint author), Univ A, Ci|||", "   ty, France"},
                {{"999", "Univ A, City, France", "France"}}},
        RowCase{"EmptyPieceKeepsTheBlank",
                {"RP Smith, J (reprint author), Univ A, City,|||", "   ", "   France"},
                {{"999", "Univ A, City, France", "France"}}},
        RowCase{"MarkerOfTheExportRemoved",
                {"RP Smith, J (reprint author), Univ |||A, City, France", "EM a@b.org"},
                {{"999", "Univ A, City, France", "France"}}},
        RowCase{"ScanGoesOnAfterTheReprint",
                {"RP Smith, J (reprint author), Univ A, City, France", "C1 Univ B, Town, Norway"},
                {{"999", "Univ A, City, France", "France"}, {"1", "Univ B, Town, Norway", "Norway"}}}),
    case_name);

// A reprint repeating an address of its own record is removed whichever comes first (n3), but kept
// for another country (n2), for a C1 without a comma (n5), or when the match is in another record
// (n8, n10).
TEST_F(AddressPassTest, ReprintRepeatingAnAddressOfItsRecordRemoved) {
  const std::string rp = "RP Smith, J (reprint author), ";
  addresses({
      "PT J", "C1 Univ A, Dept B, City, Germany", rp + "Univ B, City, Germany",  // n1: removed
      "PT J", "C1 Univ A, Dept B, City, Germany", rp + "Univ A, City, France",   // n2: other country
      "PT J", rp + "Univ B, City, Germany", "C1 Univ A, Dept B, City, Germany",  // n3: reprint first
      "PT J", "C1 Univ A, Germany", rp + "Univ A, Germany",                      // n4: one comma, removed
      "PT J", "C1 Germany", rp + "Univ A, Germany",                              // n5: no comma
      "PT J", "C1 Univ A, Dept B, Halle, Germany", "   Univ C, Dept D, Town, Germany",
      rp + "Univ B, Town, Germany",                                              // n6: by the second
      "PT J", "C1 Univ A, Dept B, City, Germany",                                // n7
      "PT J", rp + "Univ B, City, Germany",                                      // n8: other record
      "PT J",                                                                    // n9
      "PT J", rp + "Univ B, City, Germany",                                      // n10: n1's key begins its key
      "PT J", "C1 Univ A, , Germany", rp + "UnivX,Germany",                      // n11: a blank, found in the fill
  });
  // n9 has no address lines and so no rows; the remaining rows keep their file order, reprints
  // included.
  std::vector<std::string> want = {
      "n1 1 Univ A, Dept B, City, Germany",
      "n2 1 Univ A, Dept B, City, Germany", "n2 999 Univ A, City, France",
      "n3 999 Univ B, City, Germany",       "n3 1 Univ A, Dept B, City, Germany",
      "n4 1 Univ A, Germany",
      "n5 1 Germany",                       "n5 999 Univ A, Germany",
      "n6 1 Univ A, Dept B, Halle, Germany", "n6 2 Univ C, Dept D, Town, Germany",
      "n7 1 Univ A, Dept B, City, Germany",
      "n8 999 Univ B, City, Germany",
      "n10 999 Univ B, City, Germany",
      "n11 1 Univ A, , Germany"};
  EXPECT_EQ(keyed("cs", {"nr", "csnr", "cs"}), want);
  // The pass leaves nr.idx behind even when it checks against no index built here.
  EXPECT_TRUE(std::filesystem::exists("nr.idx"));
}

// afnr is the name's place in the AF list (Smith 1, Doe 2, Roe 3). The third address keeps its
// unclosed list in cs and gets no link; in n2 Doe is missing from AF, so only Smith is linked.
TEST_F(AddressPassTest, AuthorListsLinkedToTheirAddresses) {
  addresses({"PT J", "AU Smith, J", "   Doe, A", "   Roe, R", "AF Smith, John", "   Doe, Anna", "   Roe, Rita",
             "C1 [Smith, John; Doe, Anna] Univ A, City, Norway",
             "   [Roe, Rita] Univ B, Town, Sweden",
             "   [Roe, Rita; Smith, John Univ C, X, Chile",
             "   [Roe, Rita; Doe, Anna] Univ D, Y, Peru",
             "PT J", "AF Smith, John", "C1 [Smith, John; Doe, Anna] Univ E, Z, Cuba"});
  std::vector<std::string> links = {"n1 1 1", "n1 2 1", "n1 3 4", "n1 2 4", "n2 1 1"};
  EXPECT_EQ(keyed("csau", {"nr", "afnr", "csnr"}), links);
  std::vector<std::string> cs = {"n1 1 Univ A, City, Norway", "n1 2 Univ B, Town, Sweden",
                                 "n1 3 [Roe, Rita; Smith, John Univ C, X, Chile", "n1 4 Univ D, Y, Peru",
                                 "n2 1 Univ E, Z, Cuba"};
  EXPECT_EQ(keyed("cs", {"nr", "csnr", "cs"}), cs);
  // The pass leaves both author indexes on disk.
  EXPECT_TRUE(std::filesystem::exists("au8.idx"));
  EXPECT_TRUE(std::filesystem::exists("au9.idx"));
}

// The C1 line before the first record gives no row, and " PT J", one column in, still starts n1.
TEST_F(AddressPassTest, KeysCountFromTheFirstRecordStart) {
  // The first record starts on a tag column holding "PT" one column in.
  addresses({"FN x", "C1 Before, Nowhere", " PT J", "AF Smith, John", "   Doe, Anna",
             "C1 [Smith, John; Doe, Anna] Univ A, City, Norway", "PT J", "AF Roe, Rita", "   Ash, Al",
             "C1 [Roe, Rita; Ash, Al] Univ B, Town, Sweden"});
  std::vector<std::string> cs = {"n1 1 Univ A, City, Norway", "n2 1 Univ B, Town, Sweden"};
  EXPECT_EQ(keyed("cs", {"nr", "csnr", "cs"}), cs);
  std::vector<std::string> links = {"n1 1 1", "n1 2 1", "n2 1 1", "n2 2 1"};
  EXPECT_EQ(keyed("csau", {"nr", "afnr", "csnr"}), links);
}

// Six long names in one bracket make the C1 line long enough for the normaliser to split it; the
// whole chain runs from the raw data.txt, with CRLF lines and an ER.
TEST_F(AddressPassTest, LongAddressSplitByTheNormaliser) {
  std::vector<std::string> names;
  std::string af, list;
  for (int i = 0; i < 6; ++i) {
    names.push_back("Longsurname" + std::to_string(i) + ", Givenname Middle");
    af += (i == 0 ? "AF " : "   ") + names.back() + "\r\n";
    list += (i == 0 ? "" : "; ") + names.back();
  }
  std::string address = "Norwegian University of Science and Technology, Department of Biology, Trondheim, Norway";
  write_file("data.txt", "PT J\r\n" + af + "C1 [" + list + "] " + address + "\r\nER\r\n");
  conv::normalise_input(runtime);
  // Stops here if the normaliser made no "|||" piece, since the rest would then pass without
  // testing a split.
  ASSERT_NE(read_file("data2.txt").find("|||"), std::string::npos);
  conv::generate(runtime);
  conv::load_line_table(runtime);
  conv::record_pass(runtime);
  conv::field_pass(runtime);
  conv::address_pass(runtime);
  // The pieces join back into one address with the list taken off, and all six authors link to
  // csnr 1.
  std::vector<std::string> cs = {"n1 1 " + address};
  EXPECT_EQ(keyed("cs", {"nr", "csnr", "cs"}), cs);
  std::vector<std::string> links;
  for (int i = 1; i <= 6; ++i) links.push_back("n1 " + std::to_string(i) + " 1");
  EXPECT_EQ(keyed("csau", {"nr", "afnr", "csnr"}), links);
}

// Without a "PT" line there is no record, so no row is written, but the three indexes are still
// made.
TEST_F(AddressPassTest, NoRecordLeavesTablesEmpty) {
  addresses({"C1 Univ A, City, Norway", "RP Univ A, City, Norway", "AF Smith, John"});
  EXPECT_TRUE(rows("cs").empty());
  EXPECT_TRUE(rows("csau").empty());
  for (const char* idx : {"au8.idx", "au9.idx", "nr.idx"}) EXPECT_TRUE(std::filesystem::exists(idx)) << idx;
}

// The reprint of another country gives a second cs row and the two authors give two csau rows.
TEST_F(AddressPassTest, RunAgainStartsFromEmptyTablesAndClosesThem) {
  addresses({"PT J", "AF Smith, John", "   Doe, Anna", "C1 [Smith, John; Doe, Anna] Univ A, City, Norway",
             "RP Smith, J (reprint author), Univ B, Town, Sweden"});
  auto cs = rows("cs");
  auto csau = rows("csau");
  ASSERT_EQ(cs.size(), 2u);
  ASSERT_EQ(csau.size(), 2u);
  // A second run over the same field output must give the same tables, not rows added to the first
  // run's.
  conv::address_pass(runtime);
  EXPECT_EQ(rows("cs"), cs);
  EXPECT_EQ(rows("csau"), csau);
  // Work areas are numbered 1 to kWorkAreas inclusive; the pass leaves none of them open.
  for (int a = 1; a <= rt::kWorkAreas; ++a) EXPECT_FALSE(runtime.area(a).is_open()) << a;
}

// The de-duplication's pass in file order against its walk in nr order, on
// random cs rows appended one record after another (keys up to "n12", so
// that "n10" sorts before "n2"): the same cs.dbf, write counter included,
// and the same nr.idx. Addresses share comparison parts, so that a reprint
// is often marked by more than one address.
TEST_F(AddressPassTest, DeduplicationInFileOrderMatchesTheWalkInNrOrder) {
  // Texts share their parts after the first comma; " City, Germany" has a leading blank and "" has
  // no comma at all.
  const std::vector<std::string> texts = {
      "Univ A, Dept B, City, Germany", "Univ C, City, Germany", "Univ B, City, Germany",
      "Univ A, City, France", "Univ A, Germany", "Germany", "Inst X, Kyoto, Japan", "Kyoto, Japan",
      " City, Germany", ""};
  // "USA" is in no text, so a row given it has a country its text does not end with.
  const std::vector<std::string> countries = {"Germany", "France", "Japan", "USA", ""};
  // A fixed seed makes every trial repeat the same way.
  std::mt19937 rng(14);
  // Uniform over 0..n-1; n must be at least 1.
  auto pick = [&](size_t n) { return size_t(std::uniform_int_distribution<size_t>(0, n - 1)(rng)); };
  conv::generate(runtime);
  // Closed so cs.dbf is written out before it is copied as the empty template.
  runtime.close_all();
  std::filesystem::copy_file("cs.dbf", "empty.dbf");
  uint32_t removed = 0;
  for (int trial = 0; trial < 60; ++trial) {
    std::filesystem::copy_file("empty.dbf", "cs.dbf", std::filesystem::copy_options::overwrite_existing);
    {
      rt::Table cs;
      cs.open("cs");
      // 1 to 12 records, each with 0 to 5 rows, so records without rows and an empty table occur.
      for (size_t record = 1, records = 1 + pick(12); record <= records; ++record) {
        for (size_t row = 0, rows = pick(6); row < rows; ++row) {
          cs.append();
          cs.put("nr", "n" + std::to_string(record));
          // About one row in three is a reprint (999); the others take csnr 1 to 3.
          cs.put("csnr", pick(3) == 0 ? 999.0 : double(1 + pick(3)));
          const std::string& text = texts[pick(texts.size())];
          cs.put("cs", text);
          // Three times in four the country comes from the text: "Kyoto, Japan" gives " Japan",
          // trimmed to "Japan"; with no comma rfind's npos + 1 wraps to 0 and the whole text is
          // taken.
          cs.put("country", pick(4) ? rt::ltrim(text.substr(text.rfind(',') + 1))
                                    : countries[pick(countries.size())]);
        }
      }
      // Closed so the header's row count is on disk before given.dbf is copied from it.
      cs.close();
    }
    std::filesystem::copy_file("cs.dbf", "given.dbf", std::filesystem::copy_options::overwrite_existing);
    std::string made[2][2];
    // Both walks start from the same given.dbf and differ only in the flag passed to
    // drop_repeated_reprints.
    for (int walk = 0; walk < 2; ++walk) {
      std::filesystem::copy_file("given.dbf", "cs.dbf", std::filesystem::copy_options::overwrite_existing);
      // A fresh state each walk, so nothing from the first carries into the second.
      conv::AddressState state;
      rt::Table cs;
      cs.open("cs");
      conv::drop_repeated_reprints(cs, state, walk == 0);
      cs.close();
      made[walk][0] = read_file("cs.dbf");
      made[walk][1] = read_file("nr.idx");
    }
    ASSERT_EQ(made[0][0], made[1][0]) << "cs.dbf, trial " << trial;
    ASSERT_EQ(made[0][1], made[1][1]) << "nr.idx, trial " << trial;
    // Reads the dBase header's record count, bytes 4 to 7 little-endian: 05 00 00 00 gives 5.
    auto rows_in = [](const std::string& dbf) {
      const auto* p = reinterpret_cast<const unsigned char*>(dbf.data());
      return uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24;
    };
    // Rows dropped in this trial, given count minus the count left.
    removed += rows_in(read_file("given.dbf")) - rows_in(made[0][0]);
  }
  EXPECT_TRUE(reports.empty());
  // Checks that the random cases removed rows at all.
  EXPECT_GT(removed, 10u);  // the cases reach the marking at all
}

// The marks made while the rows are appended, against the walk in nr order
// on the same rows: the same cs.dbf, write counter included, and the same
// nr.idx, with the keys in increasing stretches and, in every other trial,
// with stretches of one key parted or keys going back.
TEST_F(AddressPassTest, MarksWhileAppendingMatchTheWalkInNrOrder) {
  // As above but without " City, Germany".
  const std::vector<std::string> texts = {
      "Univ A, Dept B, City, Germany", "Univ C, City, Germany", "Univ B, City, Germany",
      "Univ A, City, France", "Univ A, Germany", "Germany", "Inst X, Kyoto, Japan", "Kyoto, Japan", ""};
  const std::vector<std::string> countries = {"Germany", "France", "Japan", ""};
  std::mt19937 rng(23);
  auto pick = [&](size_t n) { return size_t(std::uniform_int_distribution<size_t>(0, n - 1)(rng)); };
  conv::generate(runtime);
  runtime.close_all();
  std::filesystem::copy_file("cs.dbf", "empty.dbf");
  int scattered = 0;
  uint32_t removed = 0;
  for (int trial = 0; trial < 80; ++trial) {
    // Rows are made once and kept, so both ways append exactly the same rows in the same order.
    struct Row {
      std::string nr;
      double csnr;
      std::string cs, country;
    };
    std::vector<Row> rows_made;
    for (size_t record = 1, records = 1 + pick(12); record <= records; ++record) {
      for (size_t row = 0, n = pick(6); row < n; ++row) {
        const std::string& text = texts[pick(texts.size())];
        rows_made.push_back({"n" + std::to_string(record), pick(3) == 0 ? 999.0 : double(1 + pick(3)), text,
                             pick(4) ? rt::ltrim(text.substr(text.rfind(',') + 1)) : countries[pick(countries.size())]});
      }
    }
    // Odd trials swap two random pairs; a pair may be one index or two rows of one key, so not
    // every odd trial scatters the keys.
    if (trial % 2 == 1 && rows_made.size() > 2) {
      // A few rows moved elsewhere: a key's rows parted, or a key going back.
      for (int k = 0; k < 2; ++k) std::swap(rows_made[pick(rows_made.size())], rows_made[pick(rows_made.size())]);
    }
    std::string made[2][2];
    bool stretches = true;
    // Way 0 appends everything and then walks in nr order; way 1 tells the marks of each row as it
    // is appended and then drops what they marked.
    for (int way = 0; way < 2; ++way) {
      std::filesystem::copy_file("empty.dbf", "cs.dbf", std::filesystem::copy_options::overwrite_existing);
      conv::AddressState state;
      rt::Table cs;
      cs.open("cs");
      // Made on the open table before any row is appended, so it sees every row.
      conv::RepeatMarks marks(cs);
      for (const Row& r : rows_made) {
        cs.append();
        cs.put("nr", r.nr);
        cs.put("csnr", r.csnr);
        cs.put("cs", r.cs);
        cs.put("country", r.country);
        // Called after all four fields are put, so the marks see the whole row.
        if (way == 1) marks.appended(cs);
      }
      if (way == 0) {
        conv::drop_repeated_reprints(cs, state, false);
      } else {
        // Read before the drop, recording whether this trial's keys came in stretches or the
        // scattered path was taken.
        stretches = marks.keys_in_stretches();
        conv::drop_marked_reprints(cs, state, marks);
      }
      cs.close();
      made[way][0] = read_file("cs.dbf");
      made[way][1] = read_file("nr.idx");
    }
    if (!stretches) ++scattered;
    ASSERT_EQ(made[0][0], made[1][0]) << "cs.dbf, trial " << trial;
    ASSERT_EQ(made[0][1], made[1][1]) << "nr.idx, trial " << trial;
    // rows("cs") reads the table way 1 left, which the ASSERTs showed equal to way 0's.
    removed += uint32_t(rows_made.size()) - uint32_t(rows("cs").size());
  }
  EXPECT_TRUE(reports.empty());
  EXPECT_GT(removed, 10u);    // the cases reach the marking at all
  // More than ten scattered trials, so the path for keys out of stretches is exercised too.
  EXPECT_GT(scattered, 10);   // and the walk after the marks
}

}  // namespace
