// A complete run ends with the category counts and the batch citation file.
#include "end_to_end_fixture.h"

namespace e2e {
namespace {

TEST_F(EndToEndTest, CategoryCountsAndVector) {
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // Record 1's WC line names Ecology and Forestry; record 2 has none.
  std::string want = "\n*Vertices 224";
  // There are 224 category lines after the header, with 1 at rows 52 and 85 and 0 elsewhere.
  for (int row = 1; row <= 224; ++row) want += (row == 52 || row == 85) ? "\n1" : "\n0";
  want += "\n";
  EXPECT_EQ(slurp(dir / "wc10.vec"), want);

  rt::Table wc10;
  wc10.open((dir / "wc10").string());
  ASSERT_EQ(wc10.reccount(), 224u);
  wc10.go_to(52);
  EXPECT_EQ(rt::trim(wc10.text("sc")), "ECOLOGY");
  // number is a six-wide numeric field, right-aligned. A category with no count stays all blanks
  // rather than showing 0.
  EXPECT_EQ(wc10.text("number"), "     1");
  wc10.go_to(53);
  EXPECT_EQ(wc10.text("number"), "      ");
  EXPECT_TRUE(std::filesystem::exists(dir / "sc.idx"));
}

TEST_F(EndToEndTest, BatchCitationFile) {
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // Each record's line starts with a newline. Fields are separated by "|", and record 2 has empty
  // volume and page fields.
  EXPECT_EQ(slurp(dir / "batch.txt"),
            "\njournal of forest ecology|2012|100|10|smith j|n1|"
            "\nnature|2013|||lee k|n2|");
}

TEST_F(EndToEndTest, CategoryAndBatchThroughAnIndependentReader) {
  ASSERT_EQ(result.exit_code, 0) << result.err;
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  // rows[84] is row 85, counting from zero. A blank NUMBER counts as 0, so the sum is 2. Exit code
  // 77 means dbfread is missing.
  RunResult py = run_python(dir, R"(
t = dbfread.DBF("wc10.dbf", encoding="latin-1", char_decode_errors="strict")
rows = list(t)
print(len(rows), sum(int(r["NUMBER"] or 0) for r in rows), rows[84]["SC"].rstrip(), rows[84]["NUMBER"])
)");
  if (py.exit_code == 77) GTEST_SKIP() << "python3-dbfread is not installed";
  ASSERT_EQ(py.exit_code, 0) << py.err;
  EXPECT_EQ(py.out, "224 2 FORESTRY 1\n");
}

}  // namespace
}  // namespace e2e
