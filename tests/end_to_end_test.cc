// Runs the built program without a terminal on a small realistic export and
// reads the products back through the runtime and through an independent
// dBASE reader.
#include "end_to_end_fixture.h"

namespace e2e {
namespace {

// Checks the files left by the fixture's run, whose exit code must be 0, and reads them back in
// two ways: through the runtime's own table reader, and through a python dbfread script whose
// printed lines must match exactly. Both tests share the fixture's `result`, `dir`,
// `export_text()`, `kLongTitle` and `kAbstract`.
TEST_F(EndToEndTest, ProductsThroughTheRuntime) {
  ASSERT_EQ(result.exit_code, 0) << result.err;
  for (const char* name : {"data2.txt", "data.dbf", "core.dbf", "core.dbt", "au.dbf", "af.dbf", "em.dbf",
                           "cs.dbf", "cr.dbf", "csau.dbf", "au.idx"}) {
    EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "temp.dbf"));
  // The input must come through the run unchanged, byte for byte.
  EXPECT_EQ(slurp(dir / "data.txt"), export_text());

  rt::Table core;
  core.open((dir / "core").string());
  // Two records are expected, n1 then n2, so the `skip()` below reaches the last one.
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
  // Compared untrimmed: a record without an abstract reads as an empty string, not as padding.
  EXPECT_EQ(core.text("ab"), "");
}

TEST_F(EndToEndTest, ProductsThroughAnIndependentReader) {
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // A missing interpreter skips the test instead of failing it.
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  RunResult py = run_python(dir, R"(
for name in ("core", "au", "af", "em"):
    t = dbfread.DBF(name + ".dbf", encoding="latin-1", char_decode_errors="strict")
    for r in t:
        if name == "core":
            print("core", r["NR"], r["TC"], r["NREF"], r["PY"], "|", r["TI"].rstrip(), "|", r["SO"].rstrip(),
                  "|", (r["AB"] or "").rstrip())
        else:
            print(name, r["NR"], int(r["AUNR"]), r["AU"].rstrip())
)");
  // The helper's exit code 77 is taken to mean the dbfread module is absent.
  if (py.exit_code == 77) GTEST_SKIP() << "python3-dbfread is not installed";
  ASSERT_EQ(py.exit_code, 0) << py.err;
  // For n2 the `(r["AB"] or "")` in the script prints nothing after the last separator. The af and
  // em tables expect rows for n1 only.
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
}  // namespace e2e
