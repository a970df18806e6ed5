// The keyword, keyword-plus and category tables and the abstract files of a
// complete run of the built program, read through the runtime, as plain
// bytes and through an independent dBASE reader.
#include "end_to_end_fixture.h"

namespace e2e {
namespace {

TEST_F(EndToEndTest, AbstractFiles) {
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // Record 1 has the abstract, record 2 none.
  EXPECT_EQ(slurp(dir / "temp.txt"), "\r\nn1      | " + kAbstract);
  EXPECT_EQ(slurp(dir / "abstract.txt"), "n1      | " + kAbstract);
  EXPECT_EQ(slurp(dir / "text1.txt"), "\n" + kAbstract);
  EXPECT_FALSE(std::filesystem::exists(dir / "text2.txt"));
}

// The keyword split leaves its three rows in temp.dbf; the category count,
// which runs last, replaces them with its own two.
TEST_F(EndToEndTest, StructureTableOfTheLastStepStays) {
  ASSERT_EQ(result.exit_code, 0) << result.err;
  rt::Table temp;
  temp.open((dir / "temp").string());
  ASSERT_TRUE(temp.is_open());
  std::vector<std::string> got;
  for (temp.go_top(); !temp.eof(); temp.skip()) {
    got.push_back(rt::trim(temp.text("field_name")) + " " + rt::trim(temp.text("field_type")) + " " +
                  rt::trim(rt::ltrim(temp.text("field_len"))) + " " + rt::trim(rt::ltrim(temp.text("field_dec"))));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"sc c 60 ", "number n 6 "}));
}

TEST_F(EndToEndTest, ItemTablesThroughAnIndependentReader) {
  ASSERT_EQ(result.exit_code, 0) << result.err;
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  RunResult py = run_python(dir, R"(
for name, item, number in (("de", "AU", "AUNR"), ("id", "AU", "AUNR"), ("wc", "WC", "WCNR")):
    t = dbfread.DBF(name + ".dbf", encoding="latin-1", char_decode_errors="strict")
    print(name, t.header.headerlen, t.header.recordlen,
          " ".join("%s:%s:%d" % (f.name, f.type, f.length) for f in t.fields))
    for r in t:
        print(name, r["NR"], int(r[number]), r[item].rstrip())
)");
  if (py.exit_code == 77) GTEST_SKIP() << "python3-dbfread is not installed";
  ASSERT_EQ(py.exit_code, 0) << py.err;
  EXPECT_EQ(py.out,
            "de 129 93 NR:C:8 AU:C:80 AUNR:N:4\n"
            "de n1 1 soil moisture\n"
            "de n1 2 canopy\n"
            "de n1 3 microbial activity\n"
            "de n1 4 temperate forest\n"
            "id 129 93 NR:C:8 AU:C:80 AUNR:N:4\n"
            "id n1 1 CARBON\n"
            "id n1 2 NITROGEN\n"
            "wc 129 73 NR:C:8 WC:C:60 WCNR:N:4\n"
            "wc n1 1 Ecology\n"
            "wc n1 2 Forestry\n");
}

}  // namespace
}  // namespace e2e
