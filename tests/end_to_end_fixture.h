// The end-to-end fixture: a small realistic export, run through the built
// program without a terminal in a fresh directory. Each product's test file
// reads what the run wrote.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"
#include "runtime/table.h"
#include "runtime/text.h"

namespace e2e {

using testing_util::RunResult;
using testing_util::TempDir;

inline const std::string kAbstract = [] {
  std::string s;
  for (int i = 0; s.size() < 1500; ++i) s += "Sentence " + std::to_string(i) + " of the abstract goes on. ";
  return rt::trim(s);
}();
inline const std::string kLongTitle =
    "A remarkably long title about the interplay of soil moisture, canopy structure and microbial "
    "activity in temperate forests under changing climate";

// An export given as lines, each ended by CR LF as the service writes them.
inline std::string crlf_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\r\n";
  return text;
}

// Puts text in place as data.txt and runs the program, answering the key.
inline RunResult run_on_export(const TempDir& dir, const std::string& text) {
  std::ofstream(dir / "data.txt", std::ios::binary) << text;
  return testing_util::run_tagconv(dir.path(), "\n");
}

inline std::string export_text() {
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
  return crlf_lines(lines);
}

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override { result = run_on_export(dir, export_text()); }
  TempDir dir;
  RunResult result;
};


// Runs python3 with the script in the run's directory, dbfread imported;
// the script exits 77 when python3-dbfread is missing.
inline testing_util::RunResult run_python(const TempDir& dir, const std::string& script) {
  std::ofstream(dir / "read.py") << "import sys\ntry:\n    import dbfread\nexcept ImportError:\n    sys.exit(77)\n"
                                 << script;
  return testing_util::run_program({"/usr/bin/python3", "read.py"}, dir.path(), "");
}

}  // namespace e2e
