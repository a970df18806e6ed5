// Runs the built program without a terminal on a small realistic export and
// reads the products back through the runtime and through an independent
// dBASE reader.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"
#include "runtime/table.h"
#include "runtime/text.h"

namespace {

using testing_util::RunResult;
using testing_util::TempDir;

const std::string kAbstract = [] {
  std::string s;
  for (int i = 0; s.size() < 1500; ++i) s += "Sentence " + std::to_string(i) + " of the abstract goes on. ";
  return rt::trim(s);
}();
const std::string kLongTitle =
    "A remarkably long title about the interplay of soil moisture, canopy structure and microbial "
    "activity in temperate forests under changing climate";

std::string export_text() {
  std::vector<std::string> lines = {
      "FN Clarivate Analytics Web of Science", "VR 1.0",
      "PT J",
      "AU Smith, J",
      "   Doe, A",
      "AF Smith, John",
      "   Doe, Anna",
      "TI " + kLongTitle,
      "SO JOURNAL OF FOREST",
      "   ECOLOGY",
      "LA English",
      "DT Article",
      "DE soil moisture; canopy; microbial",
      "   activity; temperate forest",
      "ID CARBON; NITROGEN",
      "AB " + kAbstract,
      "C1 [Smith, J; Doe, A] Univ Oslo, Dept Biol, Oslo, Norway.",
      "RP Smith, J (reprint author), Univ Oslo, Dept Biol, Oslo, Norway.",
      "EM j.smith@uio.no",
      "FU Research Council",
      "FX We thank the field crews.",
      "CR Adams A, 2001, ECOLOGY, V82, P1",
      "NR 31",
      "TC 12",
      "PU WILEY",
      "SN 0022-0477",
      "J9 J FOREST ECOL",
      "PD JAN",
      "PY 2012",
      "VL 100",
      "IS 1",
      "BP 10",
      "EP 20",
      "PG 11",
      "WC Ecology; Forestry",
      "SC Environmental Sciences & Ecology; Forestry",
      "UT WOS:000298765400002",
      "ER",
      "",
      "PT J",
      "AU Lee, K",
      "TI Short one",
      "SO NATURE",
      "PY 2013",
      "TC 3",
      "ER",
      "",
      "EF"};
  std::string text;
  for (const auto& l : lines) text += l + "\r\n";
  return text;
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir / "data.txt", std::ios::binary) << export_text();
    result = testing_util::run_tagconv(dir.path(), "\n");
  }
  TempDir dir;
  RunResult result;
};

TEST_F(EndToEndTest, ProductsThroughTheRuntime) {
  ASSERT_EQ(result.exit_code, 0) << result.err;
  for (const char* name : {"data2.txt", "data.dbf", "core.dbf", "core.dbt", "au.dbf", "af.dbf", "em.dbf",
                           "cs.dbf", "cr.dbf", "csau.dbf", "au.idx"}) {
    EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "temp.dbf"));
  EXPECT_EQ(slurp(dir / "data.txt"), export_text());

  rt::Table core;
  core.open((dir / "core").string());
  ASSERT_EQ(core.reccount(), 2u);
  EXPECT_EQ(rt::trim(core.text("nr")), "n1");
  EXPECT_EQ(rt::trim(core.text("ti")), kLongTitle);  // split by the normaliser, read whole
  EXPECT_EQ(rt::trim(core.text("so")), "JOURNAL OF FOREST ECOLOGY");
  EXPECT_EQ(rt::trim(core.text("de")), "soil moisture; canopy; microbial activity; temperate forest");
  EXPECT_EQ(rt::trim(core.text("ab")), kAbstract);
  EXPECT_EQ(core.text("ab").find("|||"), std::string::npos);
  EXPECT_EQ(core.number("tc"), 12);
  EXPECT_EQ(core.number("nref"), 31);
  EXPECT_EQ(rt::trim(core.text("ut")), "WOS:000298765400002");
  core.skip();
  EXPECT_EQ(rt::trim(core.text("nr")), "n2");
  EXPECT_EQ(core.text("ab"), "");
}

TEST_F(EndToEndTest, ProductsThroughAnIndependentReader) {
  ASSERT_EQ(result.exit_code, 0) << result.err;
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  std::ofstream(dir / "read.py") << R"(
import sys
try:
    import dbfread
except ImportError:
    sys.exit(77)
for name in ("core", "au", "af", "em"):
    t = dbfread.DBF(name + ".dbf", encoding="latin-1", char_decode_errors="strict")
    for r in t:
        if name == "core":
            print("core", r["NR"], r["TC"], r["NREF"], r["PY"], "|", r["TI"].rstrip(), "|", r["SO"].rstrip(),
                  "|", (r["AB"] or "").rstrip())
        else:
            print(name, r["NR"], int(r["AUNR"]), r["AU"].rstrip())
)";
  RunResult py = testing_util::run_program({"/usr/bin/python3", "read.py"}, dir.path(), "");
  if (py.exit_code == 77) GTEST_SKIP() << "python3-dbfread is not installed";
  ASSERT_EQ(py.exit_code, 0) << py.err;
  std::string want = "core n1 12 31 2012 | " + kLongTitle + " | JOURNAL OF FOREST ECOLOGY | " + kAbstract +
                     "\n"
                     "core n2 3 0 2013 | Short one | NATURE | \n"
                     "au n1 1 Smith, J\n"
                     "au n1 2 Doe, A\n"
                     "au n2 1 Lee, K\n"
                     "af n1 1 Smith, John\n"
                     "af n1 2 Doe, Anna\n"
                     "em n1 1 j.smith@uio.no\n";
  EXPECT_EQ(py.out, want);
}

}  // namespace
