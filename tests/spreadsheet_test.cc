// The tables as the users' spreadsheet reads them: the built program runs on
// a small export with UTF-8 names and abstracts, LibreOffice Calc (headless,
// its dBASE import with the character set UTF-8) converts core.dbf with its
// memo and au.dbf to CSV, and every row must match what the runtime's reader
// gives. Skipped when LibreOffice is not installed.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "run_program.h"
#include "runtime/table.h"
#include "runtime/text.h"

namespace {

using std::string;
using testing_util::RunResult;
using testing_util::TempDir;

using Rows = std::vector<std::vector<string>>;

string find_soffice() {
  for (const char* p : {"/usr/bin/soffice", "/usr/local/bin/soffice", "/opt/libreoffice/program/soffice"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return "";
}

// TI lines whose joined text has the two bytes of "ü" at bytes 254 and 255:
// the field's cut falls inside the character. Every line stays short, so
// that the normaliser splits none.
std::vector<string> title_lines() {
  std::vector<string> lines = {"Flüsse, Seen und Grundwasser in Anatolien: Messungen 2004 bis 2010",
                               "und ihre Deutung für die Wasserwirtschaft der Türkei"};
  string joined = lines[0] + " " + lines[1];
  const string filler = "Wald und Wiese, Berg und Tal, Wald und Wiese, Berg und Tal";
  while (253 - (joined.size() + 1) > filler.size()) {
    lines.push_back(filler);
    joined += " " + filler;
  }
  lines.push_back(string(253 - (joined.size() + 1), 'x') + "über alles");
  return lines;
}

// The joined title as far as whole characters fit into 254 bytes.
string stored_title() {
  string joined;
  for (const string& l : title_lines()) joined += (joined.empty() ? "" : " ") + l;
  return joined.substr(0, 253);
}

string abstract_text() {
  return "Die Flüsse Anatoliens führen im Frühjahr das Dreifache ihres Mittels; "
         "the naïve budget (≈ 12 € per m³) ignores it. Ελληνικά, русский, 中文 and 😀 "
         "stand for every script the exports carry.";
}

// A name whose 80th and 81st bytes are the two bytes of "ø".
string long_name() {
  string name = "Østergård-Łukasiewicz, ";
  name += string(79 - name.size(), 'K');
  return name + "øre";
}

string export_text() {
  std::vector<string> lines = {"FN Clarivate Analytics Web of Science", "VR 1.0", "PT J",
                               "AU Gürsakal, N", "   Çelik, Ş", "   " + long_name(),
                               "AF Gürsakal, Necmi", "   Çelik, Şule"};
  std::vector<string> title = title_lines();
  lines.push_back("TI " + title[0]);
  for (size_t i = 1; i < title.size(); ++i) lines.push_back("   " + title[i]);
  for (const string& l : {string("SO WASSERWIRTSCHAFT"), string("LA German"), "AB " + abstract_text(),
                          string("TC 7"), string("PY 2012"), string("ER"), string(""), string("PT J"),
                          string("AU Müller, J"), string("TI Straße und Brücke"),
                          string("AB Ölçüm sonuçları: ağaç, çiçek, ğ."), string("ER"), string(""),
                          string("EF")}) {
    lines.push_back(l);
  }
  string text;
  for (const string& l : lines) text += l + "\r\n";
  return text;
}

// RFC 4180 records: fields split at commas, quotes around a field, "" for a
// quote inside one.
Rows parse_csv(const string& text) {
  Rows rows(1);
  string cell;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().push_back(std::move(cell));
      cell.clear();
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      rows.back().push_back(std::move(cell));
      cell.clear();
      rows.emplace_back();
    } else {
      cell += c;
    }
  }
  if (!cell.empty() || !rows.back().empty()) {
    rows.back().push_back(std::move(cell));
  } else {
    rows.pop_back();
  }
  return rows;
}

// The header row LibreOffice writes ("NAME,C,254", "TC,N,6,0", "AB,M"),
// then each row's cells: a character field without its trailing blanks, a
// number as its digits (blank when the field is), a memo as its text.
Rows read_table(const string& path) {
  rt::Table t;
  t.open(path);
  Rows rows;
  if (!t.is_open()) return rows;
  std::vector<string> head;
  for (const rt::FieldDef& f : t.fields()) {
    string h = f.name + "," + f.type;
    if (f.type != 'M') h += "," + std::to_string(f.len);
    if (f.type == 'N') h += "," + std::to_string(f.dec);
    head.push_back(h);
  }
  rows.push_back(head);
  for (t.go_top(); !t.eof(); t.skip()) {
    std::vector<string> row;
    for (size_t f = 0; f < t.fields().size(); ++f) {
      char type = t.fields()[f].type;
      if (type == 'M') {
        row.push_back(t.memo(int(f)));
      } else if (type == 'N') {
        row.push_back(rt::ltrim(rt::trim(string(t.raw(int(f))))));
      } else {
        row.push_back(rt::trim(string(t.raw(int(f)))));
      }
    }
    rows.push_back(row);
  }
  t.close();
  return rows;
}

class SpreadsheetTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    soffice_ = find_soffice();
    if (soffice_.empty()) {
      GTEST_SKIP() << "soffice is missing: install libreoffice-calc-nogui and libreoffice-base-drivers";
    }
    testing_util::write_file(dir_ / "data.txt", export_text());
    RunResult run = testing_util::run_tagconv(dir_.path(), "\n");
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }

  // table.dbf as LibreOffice reads it with the character set UTF-8 (76),
  // written out as UTF-8 CSV. LibreOffice gets a home and a profile of its
  // own in the run's directory, so that it neither meets a running instance
  // nor leaves files behind.
  Rows spreadsheet_rows(const string& table) {
    const string home = (dir_ / "home").string();
    RunResult r = testing_util::Child({"/usr/bin/env", "HOME=" + home, "/usr/bin/timeout", "-k", "10", "150",
                                       soffice_, "-env:UserInstallation=file://" + home + "/profile",
                                       "--headless", "--norestore", "--infilter=dBase:76", "--convert-to",
                                       "csv:Text - txt - csv (StarCalc):44,34,76,1", "--outdir",
                                       (dir_ / "csv").string(), table + ".dbf"},
                                      dir_.path())
                      .finish(std::chrono::seconds(180));
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    return parse_csv(testing_util::read_file(dir_ / "csv" / (table + ".csv")));
  }

  TempDir dir_;
  string soffice_;
};

TEST_P(SpreadsheetTest, RowsAndMemosMatchTheReader) {
  const string table = GetParam();
  Rows ours = read_table((dir_ / (table + ".dbf")).string());
  ASSERT_GT(ours.size(), 2u) << "the run wrote no rows to " << table;
  Rows theirs = spreadsheet_rows(table);
  ASSERT_EQ(theirs.size(), ours.size());
  for (size_t r = 0; r < ours.size(); ++r) {
    EXPECT_EQ(theirs[r], ours[r]) << table << " row " << r;
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, SpreadsheetTest, ::testing::Values("core", "au"),
                         [](const auto& info) { return string(info.param); });

// The sample's characters arrive whole: the cut names and title end before
// the character the field could not hold, and the abstract is all there.
TEST_P(SpreadsheetTest, CharactersArriveWhole) {
  const string table = GetParam();
  Rows theirs = spreadsheet_rows(table);
  ASSERT_GE(theirs.size(), 3u);
  if (table == "au") {
    EXPECT_EQ(theirs[1][1], "Gürsakal, N");
    EXPECT_EQ(theirs[2][1], "Çelik, Ş");
    EXPECT_EQ(theirs[3][1], long_name().substr(0, 79));
  } else {
    EXPECT_EQ(theirs[1][1], stored_title());
    EXPECT_EQ(rt::trim(theirs[1][5]), abstract_text());
    EXPECT_EQ(rt::trim(theirs[2][5]), "Ölçüm sonuçları: ağaç, çiçek, ğ.");
  }
}

}  // namespace
