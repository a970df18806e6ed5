// The address products of a whole run, cs and csau, read back through the
// runtime and through an independent dBASE reader.
#include "end_to_end_fixture.h"

namespace e2e {
namespace {

// Prints every row of cs and csau, one line each; exits 77 without dbfread.
const char* const kReadAddresses = R"(
for r in dbfread.DBF("cs.dbf", encoding="latin-1", char_decode_errors="strict"):
    print("cs", r["NR"], r["CSNR"], "|", r["CS"].rstrip(), "|", r["COUNTRY"].rstrip())
for r in dbfread.DBF("csau.dbf", encoding="latin-1", char_decode_errors="strict"):
    print("csau", r["NR"], r["AFNR"], r["CSNR"])
)";

// Runs the reader; an empty result means the test was skipped.
std::string read_addresses(const TempDir& dir) {
  if (!std::filesystem::exists("/usr/bin/python3")) return "";
  RunResult py = run_python(dir, kReadAddresses);
  if (py.exit_code == 77) return "";
  EXPECT_EQ(py.exit_code, 0) << py.err;
  return py.out;
}

TEST_F(EndToEndTest, AddressAndRepeatedReprint) {
  ASSERT_EQ(result.exit_code, 0) << result.err;
  for (const char* name : {"au8.idx", "au9.idx", "nr.idx"}) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;

  rt::Table cs;
  cs.open((dir / "cs").string());
  ASSERT_EQ(cs.reccount(), 1u);  // the reprint repeats the address and is gone
  EXPECT_EQ(rt::trim(cs.text("nr")), "n1");
  EXPECT_EQ(cs.number("csnr"), 1);
  EXPECT_EQ(rt::trim(cs.text("cs")), "Univ Oslo, Dept Biol, Oslo, Norway");
  EXPECT_EQ(rt::trim(cs.text("country")), "Norway");

  // The list's short names each begin a longer full name in af ("Smith, J"
  // begins "Smith, John"): the full-name lookup succeeds, finds no equal
  // name, and au is not consulted, so nothing is linked.
  rt::Table csau;
  csau.open((dir / "csau").string());
  EXPECT_EQ(csau.reccount(), 0u);

  std::string out = read_addresses(dir);
  if (out.empty()) GTEST_SKIP() << "python3 or python3-dbfread is not installed";
  EXPECT_EQ(out, "cs n1 1 | Univ Oslo, Dept Biol, Oslo, Norway | Norway\n");
}

// Two records: the first's address lists name the authors as their AF lines
// do, and its reprint (its country repeated) repeats its second address; the
// second has no AF lines, so its list falls back to the short names of its
// mixed-case AU lines, and its reprint stands in another country.
std::string linking_export() {
  std::vector<std::string> lines = {
      "FN Clarivate Analytics Web of Science", "VR 1.0",
      "PT J",
      "AU Smith, J",
      "   Doe, A",
      "   Roe, R",
      "AF Smith, John",
      "   Doe, Anna",
      "   Roe, Rita",
      "TI First",
      "C1 [Smith, John; Doe, Anna] Univ Oslo, Dept Biol, Oslo, Norway.",
      "   [Roe, Rita; Smith, John] Kyoto Univ, Grad Sch Agr, Kyoto 6068502, Japan.",
      "RP Roe, R (reprint author), Kyoto Univ, Kyoto 6068502, Japan, Japan",
      "ER",
      "",
      "PT J",
      "AU Martin, MA",
      "   Park, SO",
      "TI Second",
      "C1 [Martin, Maria; Park, Soon] Stanford Univ, Dept Biol, Stanford, CA 94305 USA.",
      "RP Martin, MA (reprint author), Seoul Natl Univ, Seoul, South Korea, South Korea",
      "ER",
      "",
      "EF"};
  return crlf_lines(lines);
}

TEST(EndToEndAddressTest, AuthorsLinkedToTheirAddresses) {
  TempDir dir;
  RunResult run = run_on_export(dir, linking_export());
  ASSERT_EQ(run.exit_code, 0) << run.err;

  rt::Table csau;
  csau.open((dir / "csau").string());
  EXPECT_EQ(csau.reccount(), 6u);

  std::string out = read_addresses(dir);
  if (out.empty()) GTEST_SKIP() << "python3 or python3-dbfread is not installed";
  EXPECT_EQ(out,
            "cs n1 1 | Univ Oslo, Dept Biol, Oslo, Norway | Norway\n"
            "cs n1 2 | Kyoto Univ, Grad Sch Agr, Kyoto 6068502, Japan | Japan\n"
            "cs n2 1 | Stanford Univ, Dept Biol, Stanford, CA 94305 USA | USA\n"
            "cs n2 999 | Seoul Natl Univ, Seoul, South Korea | South Korea\n"
            "csau n1 1 1\n"
            "csau n1 2 1\n"
            "csau n1 3 2\n"
            "csau n1 1 2\n"
            "csau n2 1 1\n"
            "csau n2 2 1\n");
}

}  // namespace
}  // namespace e2e
