// cr as the built program writes it: read back through the runtime and
// through an independent dBASE reader, for the shared export and for one
// whose references the normaliser splits and whose DOIs run onto the next
// line.
#include "end_to_end_fixture.h"

namespace e2e {
namespace {

// Every cr row as "nr|cr|journalcr|doi", trailing blanks removed.
std::vector<std::string> cr_through_runtime(const TempDir& dir) {
  rt::Table cr;
  cr.open((dir / "cr").string());
  std::vector<std::string> out;
  for (cr.go_top(); !cr.eof(); cr.skip()) {
    out.push_back(rt::trim(cr.text("nr")) + "|" + rt::trim(cr.text("cr")) + "|" + rt::trim(cr.text("journalcr")) + "|" +
                  rt::trim(cr.text("doi")));
  }
  return out;
}

constexpr const char* kReadCr = R"(
t = dbfread.DBF("cr.dbf", encoding="latin-1", char_decode_errors="strict")
print([f.name for f in t.fields])
for r in t:
    print("|".join(r[f].rstrip() for f in ("NR", "CR", "JOURNALCR", "DOI")))
)";

// The rows as the reader prints them, after its line of field names.
std::string reader_output(const std::vector<std::string>& rows) {
  std::string out = "['NR', 'CR', 'JOURNALCR', 'DOI']\n";
  for (const auto& r : rows) out += r + "\n";
  return out;
}

TEST_F(EndToEndTest, ReferencesThroughTheRuntime) {
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::vector<std::string> want = {"n1|Adams A, 2001, ECOLOGY, V82, P1|ECOLOGY|"};
  EXPECT_EQ(cr_through_runtime(dir), want);
}

TEST_F(EndToEndTest, ReferencesThroughAnIndependentReader) {
  ASSERT_EQ(result.exit_code, 0) << result.err;
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  RunResult py = run_python(dir, kReadCr);
  if (py.exit_code == 77) GTEST_SKIP() << "python3-dbfread is not installed";
  ASSERT_EQ(py.exit_code, 0) << py.err;
  EXPECT_EQ(py.out, reader_output({"n1|Adams A, 2001, ECOLOGY, V82, P1|ECOLOGY|"}));
}

// A reference over two hundred characters, so that at least one 100-byte
// chunk of the input lies wholly inside it and the normaliser splits it.
const std::string kLongJournal = "J LONG " + std::string(80, 'L');
const std::string kLongBody = "Zed Z, 2005, " + kLongJournal + ", V9, P99";
const std::string kLongDoi = "10.5555/" + std::string(110, 'q');

std::string reference_export() {
  std::vector<std::string> lines = {"FN Clarivate Analytics Web of Science",
                                    "VR 1.0",
                                    "PT J",
                                    "AU Smith, J",
                                    "CR " + kLongBody + ", DOI " + kLongDoi,
                                    "   Roe B, 2000, J OTHER, V2, DOI",
                                    "   10.1000/ab12",
                                    "   2001, ANNUAL SURVEY, V3, P5",
                                    "NR 3",
                                    "ER",
                                    "",
                                    "PT J",
                                    "CR Poe C, 2003, J   SPACED NAME, V3, DOI",
                                    "ER",
                                    "",
                                    "EF"};
  return crlf_lines(lines);
}

const std::vector<std::string> kReferenceRows = {
    "n1|" + kLongBody.substr(0, 90) + "|" + kLongJournal.substr(0, 40) + "|" + ("DOI " + kLongDoi).substr(0, 90),
    "n1|Roe B, 2000, J OTHER, V2|J OTHER|DOI 10.1000/ab12",
    "n1|2001, ANNUAL SURVEY, V3, P5|ANNUAL SURVEY|",
    "n2|Poe C, 2003, J   SPACED NAME, V3|J|DOI",
};

class EndToEndReferenceTest : public ::testing::Test {
 protected:
  void SetUp() override { result = run_on_export(dir, reference_export()); }
  TempDir dir;
  RunResult result;
};

TEST_F(EndToEndReferenceTest, SplitAndDoiLinesGiveOneRowEach) {
  ASSERT_EQ(result.exit_code, 0) << result.err;
  ASSERT_NE(slurp(dir / "data2.txt").find("|||"), std::string::npos) << "the long reference was not split";
  EXPECT_EQ(cr_through_runtime(dir), kReferenceRows);

  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  RunResult py = run_python(dir, kReadCr);
  if (py.exit_code == 77) GTEST_SKIP() << "python3-dbfread is not installed";
  ASSERT_EQ(py.exit_code, 0) << py.err;
  EXPECT_EQ(py.out, reader_output(kReferenceRows));
}

}  // namespace
}  // namespace e2e
