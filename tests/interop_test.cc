// Tables written by the runtime, read back by an independent dBASE reader
// (Debian's python3-dbfread): the same rows, numbers and memo texts.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/error.h"
#include "runtime/runtime.h"
#include "runtime/table.h"
#include "runtime/text.h"
#include "table_fixture.h"

namespace {

using namespace tabletest;
using std::string;

constexpr const char* kPython = "/usr/bin/python3";

// Prints the header, the fields, one line per live record (each value as
// "-" for None, "i<n>" for an int, "f<x.xx>" for a float, "s<hex>" for the
// text's bytes) and the number of deleted records.
constexpr const char* kReader = R"PY(
import sys
import dbfread

table = dbfread.DBF(sys.argv[1], encoding='latin-1', load=False)
print('records %d' % table.header.numrecords)
print('date %s' % table.date.isoformat())
for f in table.fields:
    print('field %s %s %d %d' % (f.name, f.type, f.length, f.decimal_count))

def show(v):
    if v is None:
        return '-'
    if isinstance(v, int):
        return 'i%d' % v
    if isinstance(v, float):
        return 'f%.2f' % v
    return 's' + v.encode('latin-1').hex()

for record in table:
    print(' '.join(show(v) for v in record.values()))
print('deleted %d' % len(list(table.deleted)))
)PY";

string hex(const string& s) {
  static const char* digits = "0123456789abcdef";
  string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

string today_iso() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  return buf;
}

class InteropTest : public TableDirTest {
 protected:
  void SetUp() override {
    TableDirTest::SetUp();
    if (access(kPython, X_OK) != 0) GTEST_SKIP() << kPython << " missing";
    if (std::system("/usr/bin/python3 -c 'import dbfread' >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "python3-dbfread missing";
    }
    spit("reader.py", kReader);
  }

  // The reader's output for table.dbf; fails the test when it does not run.
  string read_with_dbfread(const string& table) {
    string cmd = string(kPython) + " reader.py " + table + " >out.txt 2>err.txt";
    int rc = std::system(cmd.c_str());
    EXPECT_EQ(rc, 0) << slurp("err.txt");
    return slurp("out.txt");
  }
};

TEST_F(InteropTest, CharacterNumericAndMemoFieldsReadBack) {
  rt::Table t;
  t.create("interop", {{"nr", 'C', 8, 0},
                       {"title", 'C', 254, 0},
                       {"tc", 'N', 6, 0},
                       {"price", 'N', 8, 2},
                       {"ab", 'M', 10, 0},
                       {"note", 'C', 20, 0}});
  const size_t memo_lengths[] = {0, 1, 300, 511, 512, 1023, 1024, 5000, 70000};
  string expected_rows;
  int deleted = 0;
  for (int i = 1; i <= 60; ++i) {
    t.append();
    string nr = "n" + std::to_string(i);
    t.put("nr", nr);
    string title;
    if (i % 4 == 1) title = "M\xFCller, J\xE9r\xF4me; caf\xE9 " + std::to_string(i);
    if (i % 4 == 2) title = string(254, char('A' + i % 26));
    if (i % 4 == 3) title = "  leading blanks kept";
    if (!title.empty()) t.put("title", title);
    string tc = "-";
    if (i % 7 != 0) {
      int v = (i * 37) % 1000 - 100;
      t.put("tc", double(v));
      tc = "i" + std::to_string(v);
    }
    string price = "-";
    if (i % 5 != 0) {
      double v = i * 1.25 - 10;
      t.put("price", v);
      char buf[32];
      std::snprintf(buf, sizeof buf, "f%.2f", v);
      price = buf;
    }
    // Memos: some written once, some grown (moved), some shrunk (in place),
    // some emptied, some never written.
    string memo = "-";
    size_t len = memo_lengths[i % 9];
    string text;
    for (size_t k = 0; k < len; ++k) text += char(k % 97 == 96 ? '\n' : 0x20 + (k * 7 + i) % 95);
    if (i % 9 != 0) {
      if (i % 3 == 0) t.put("ab", text.substr(0, len / 3));  // grows later
      if (i % 3 == 1) t.put("ab", text + " and a tail that the rewrite shortens");
      t.put("ab", text);
      memo = "s" + hex(text);
    }
    if (i == 13) {
      t.put("ab", "");  // a memo emptied in place reads as ""
      memo = "s";
    }
    string note = i % 2 ? "\xA4\xB5\xFF end" : "";
    if (!note.empty()) t.put("note", note);
    if (i % 11 == 0) {
      t.mark_deleted();
      ++deleted;
      continue;
    }
    expected_rows += "s" + hex(nr) + " " + (title.empty() ? "s" : "s" + hex(rt::trim(title))) +
                     " " + tc + " " + price + " " + memo + " " + "s" + hex(note) + "\n";
  }
  t.close();
  ASSERT_TRUE(reports_.empty());

  string want = "records 60\ndate " + today_iso() +
                "\nfield NR C 8 0\nfield TITLE C 254 0\nfield TC N 6 0\nfield PRICE N 8 2\n"
                "field AB M 10 0\nfield NOTE C 20 0\n" +
                expected_rows + "deleted " + std::to_string(deleted) + "\n";
  EXPECT_EQ(read_with_dbfread("interop.dbf"), want);

  // After a pack the reader sees the same live rows and memos, none deleted.
  t.open("interop");
  t.pack();
  t.close();
  string packed = want;
  packed.replace(packed.find("records 60"), 10, "records " + std::to_string(60 - deleted));
  packed.replace(packed.rfind("deleted "), string::npos, "deleted 0\n");
  EXPECT_EQ(read_with_dbfread("interop.dbf"), packed);
}

TEST_F(InteropTest, ImportedLineTableReadsBackLineByLine) {
  string input;
  std::vector<string> lines;
  for (int i = 0; i < 500; ++i) {
    string line = i % 50 == 0 ? "" : "AU Author " + std::to_string(i) + string(size_t(i % 190), 'x');
    lines.push_back(line);
    input += line + "\r\n";
  }
  spit("data2.txt", input);
  rt::Runtime rt;
  rt::Table made;
  made.create("data", line_layout());
  made.close();
  rt.use("data");
  rt.append_sdf("data2.txt");
  // Split the tag column off as the loading does.
  rt.cur().for_each([](rt::Table& r) { r.put("fieldn", rt::substr(r.text("data"), 1, 3)); });
  rt.cur().for_each([](rt::Table& r) { r.put("data", rt::substr(r.text("data"), 4)); });
  rt.close_all();
  string want = "records 500\ndate " + today_iso() + "\nfield DATA C 210 0\nfield FIELDN C 3 0\n";
  for (const string& line : lines) {
    string tag = rt::trim(line.substr(0, std::min<size_t>(3, line.size())));
    string data = line.size() > 3 ? rt::trim(line.substr(3)) : "";
    want += "s" + hex(data) + " s" + hex(tag) + "\n";
  }
  want += "deleted 0\n";
  EXPECT_EQ(read_with_dbfread("data.dbf"), want);
}

}  // namespace
