// Structure tables (__dbcreate, __dbcopyst, __dbcopyxs), the text import
// (__dbappsdf) and the work areas of rt::Runtime.
#include "runtime/runtime.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/error.h"
#include "runtime/table.h"
#include "runtime/text.h"
#include "table_fixture.h"

namespace {

using namespace tabletest;
using std::string;

// A definition row; an empty len or dec is left blank.
struct Def {
  string name;
  string type;
  string len;
  string dec;
};

// Each test starts from a TableDirTest fixture and keeps one rt::Runtime, so work areas,
// selections and open tables carry across the calls inside a test; the tests check errors through
// the fixture's reports_ and codes().
class StructureTest : public TableDirTest {
 protected:
  // Writes one row per definition into the structure table open in the
  // current area, the way the program does: name, type, then the width.
  void write_rows(const std::vector<Def>& defs) {
    // Rows go into whatever table the selected area holds, so the caller must have the structure
    // table open there first.
    rt::Table& t = rt_.cur();
    for (const Def& d : defs) {
      t.append();
      t.put("field_name", d.name);
      t.put("field_type", d.type);
      // A blank len or dec is never written, which leaves that numeric field unset; create_from
      // must then supply a width, as the memo rows rely on.
      if (!d.len.empty()) t.put("field_len", rt::val(d.len));
      if (!d.dec.empty()) t.put("field_dec", rt::val(d.dec));
    }
  }
  // Empties the structure table as the program does: open, delete all, pack.
  void empty_temp() {
    // Deleting every row and packing leaves temp empty for the next layout, so earlier definitions
    // never leak into the next create_from.
    rt_.use("temp");
    rt_.cur().for_each([](rt::Table& t) { t.mark_deleted(); });
    rt_.cur().pack();
  }
  // The Table is a local, so the new file is finished before any work area opens it by name.
  static void make_table_only(const string& name, const std::vector<rt::FieldDef>& fields) {
    rt::Table t;
    t.create(name, fields);
  }
  static void make_table_data() { make_table_only("data", line_layout()); }
  // A table of that name with a row, to be replaced.
  static void make_filled(const string& name) {
    rt::Table t;
    t.create(name, {{"zz", 'C', 3, 0}});
    t.append();
    t.put("zz", "old");
  }
  // The header length at offset 8 marks where the descriptors end; the slice runs from byte 32
  // through the 0x0D terminator, so two tables compare equal only if every field name, type, width
  // and decimals match.
  static string descriptors(const string& path) {
    string bytes = slurp(path);
    return bytes.substr(32, u16(bytes, 8) - 32);
  }
  rt::Runtime rt_;
};

// Memo rows of the layout get a blank field_len, which create_from turns into 10; every other row
// carries its width as text and no decimals.
std::vector<Def> core_defs() {
  std::vector<Def> out;
  for (const rt::FieldDef& f : core_layout()) {
    out.push_back({f.name, string(1, f.type), f.type == 'm' ? "" : std::to_string(f.len), ""});
  }
  return out;
}

TEST_F(StructureTest, EmptyStructureTableLayout) {
  rt_.create_structure_table("temp");
  ASSERT_TRUE(rt_.cur().is_open());
  EXPECT_EQ(rt_.cur().reccount(), 0u);
  // 161 = 32 header bytes + 4 descriptors of 32 bytes + the terminator; 19 = the deletion byte +
  // 10 + 1 + 3 + 4.
  EXPECT_EQ(rt_.cur().header_length(), 161);
  EXPECT_EQ(rt_.cur().record_length(), 19);
  rt_.close_all();
  string bytes = slurp("temp.dbf");
  ASSERT_EQ(bytes.size(), 161u);
  // Byte 0 is 0x03 because the structure table has no memo; byte 31 is a counter the runtime sets
  // to 1 on creation.
  EXPECT_EQ(byte_at(bytes, 0), 0x03);
  EXPECT_EQ(byte_at(bytes, 31), 1);
  EXPECT_EQ(bytes.substr(32, 129),
            descriptor("FIELD_NAME", 'C', 10, 0) + descriptor("FIELD_TYPE", 'C', 1, 0) +
                descriptor("FIELD_LEN", 'N', 3, 0) + descriptor("FIELD_DEC", 'N', 4, 0) + "\x0D");
  EXPECT_FALSE(fs::exists("temp.dbt"));
}

TEST_F(StructureTest, CoreFromStructureTableMatchesItsLayout) {
  {
    // A reference table made straight from the layout, whose descriptors the table made through
    // temp must reproduce.
    rt::Table ref;
    ref.create("ref", core_layout());
  }
  rt_.create_structure_table("temp");
  write_rows(core_defs());  // the last row stays unwritten-back until the creation
  rt_.create_from("core", "temp");
  EXPECT_TRUE(reports_.empty());  // the memo's blank width is silently 10
  rt::Table& core = rt_.cur();
  ASSERT_TRUE(core.is_open());
  EXPECT_EQ(core.path(), "core.dbf");
  EXPECT_EQ(core.reccount(), 0u);
  EXPECT_TRUE(core.eof());
  // 897 = 32 + 27 × 32 + 1 gives 27 fields, one per structure row; 2489 is the deletion byte plus
  // the widths.
  EXPECT_EQ(core.header_length(), 897);
  EXPECT_EQ(core.record_length(), 2489);
  rt_.close_all();
  EXPECT_EQ(descriptors("core.dbf"), descriptors("ref.dbf"));
  // 0x83 marks a table with a memo, and the new memo file holds only the next free block number,
  // 1.
  EXPECT_EQ(byte_at(slurp("core.dbf"), 0), 0x83);
  EXPECT_EQ(slurp("core.dbt"), string("\x01\x00\x00\x00", 4));
  // The structure table was closed with all its rows.
  EXPECT_EQ(u32(slurp("temp.dbf"), 4), 27u);
  rt::Table temp;
  temp.open("temp");
  // Row 27 is the last definition, the one still in the write-back window when create_from ran.
  temp.go_to(27);
  EXPECT_EQ(temp.text("field_name"), "pmid      ");
  EXPECT_EQ(temp.number("field_len"), 20);
}

TEST_F(StructureTest, TypeLettersWidthsAndBlankNumbers) {
  rt_.create_structure_table("temp");
  write_rows({{"lower", "c", "8", ""},
              {"upper", "C", "5", "0"},
              {"wide", "c", "44", "1"},  // 44 + 256 = 300
              {"num", "n", "6", ""},
              {"dec", "N", "8", "2"},
              {"memo", "M", "77", "3"},  // a memo is always 10 wide, 0 decimals
              {"m2", "m", "", ""}});
  // Type letters are accepted in either case; names and types come out upper case.
  rt_.create_from("t", "temp");
  ASSERT_TRUE(rt_.cur().is_open());
  const auto& f = rt_.cur().fields();
  ASSERT_EQ(f.size(), 7u);
  const struct {
    const char* name;
    char type;
    int len, dec;
  } want[] = {{"LOWER", 'C', 8, 0}, {"UPPER", 'C', 5, 0}, {"WIDE", 'C', 300, 0},
              {"NUM", 'N', 6, 0},   {"DEC", 'N', 8, 2},   {"MEMO", 'M', 10, 0},
              {"M2", 'M', 10, 0}};
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(f[i].name, want[i].name);
    EXPECT_EQ(f[i].type, want[i].type) << want[i].name;
    EXPECT_EQ(f[i].len, want[i].len) << want[i].name;
    EXPECT_EQ(f[i].dec, want[i].dec) << want[i].name;
  }
  // 1 + 8 + 5 + 300 + 6 + 8 + 10 + 10 = 348 bytes per record.
  EXPECT_EQ(rt_.cur().record_length(), 1 + 8 + 5 + 300 + 6 + 8 + 10 + 10);
  rt_.close_all();
  string bytes = slurp("t.dbf");
  // A character width over 255 is stored as its low byte in the length and its high byte in the
  // decimals: 300 = 44 + 1 × 256.
  EXPECT_EQ(bytes.substr(32 + 2 * 32, 32), descriptor("WIDE", 'C', 44, 1));
  EXPECT_EQ(bytes.substr(32 + 5 * 32, 32), descriptor("MEMO", 'M', 10, 0));
  EXPECT_TRUE(fs::exists("t.dbt"));
  EXPECT_TRUE(reports_.empty());
}

TEST_F(StructureTest, CreationReplacesTableAndMemoOfTheSameName) {
  rt::Table old;
  // The old memo holds four 900-byte texts, so a reused memo file would show as more than four
  // bytes.
  old.create("core", {{"x", 'C', 5, 0}, {"ab", 'M', 10, 0}});
  for (int i = 0; i < 4; ++i) {
    old.append();
    old.put("ab", string(900, 'o'));
  }
  old.close();
  rt_.create_structure_table("temp");
  write_rows(core_defs());
  rt_.create_from("core", "temp");
  rt_.close_all();
  // Header only: 897 bytes with no rows, and the memo file is back to its four-byte start.
  EXPECT_EQ(fs::file_size("core.dbf"), 897u);
  EXPECT_EQ(slurp("core.dbt"), string("\x01\x00\x00\x00", 4));
}

TEST_F(StructureTest, GenerateSequenceReusesTheStructureTable) {
  rt_.create_structure_table("temp");
  write_rows({{"data", "c", "210", ""}, {"fieldn", "c", "3", ""}});
  rt_.create_from("data", "temp");
  empty_temp();  // closes data in this area
  EXPECT_EQ(rt_.cur().reccount(), 0u);
  write_rows({{"nr", "c", "8", ""}, {"au", "c", "80", ""}, {"aunr", "n", "4", ""}});
  for (const char* name : {"au", "af", "em"}) rt_.create_from(name, "temp");
  empty_temp();
  write_rows({{"nr", "c", "8", ""},
              {"csnr", "n", "6", ""},
              {"cs", "c", "254", ""},
              {"country", "c", "80", ""}});
  rt_.create_from("cs", "temp");
  rt_.close_all();
  // data: 97 = 32 + 2 × 32 + 1, and the record is 1 + 210 + 3 = 214.
  EXPECT_EQ(fs::file_size("data.dbf"), 97u);
  EXPECT_EQ(u16(slurp("data.dbf"), 10), 214);
  for (const char* name : {"au.dbf", "af.dbf", "em.dbf"}) {
    string bytes = slurp(name);
    // au, af and em share one layout: 129 = 32 + 3 × 32 + 1, and 93 = 1 + 8 + 80 + 4.
    EXPECT_EQ(bytes.size(), 129u) << name;
    EXPECT_EQ(u16(bytes, 10), 93) << name;
    EXPECT_EQ(descriptors(name), descriptors("au.dbf"));
  }
  string cs = slurp("cs.dbf");
  EXPECT_EQ(cs.size(), 161u);
  // cs: 349 = 1 + 8 + 6 + 254 + 80.
  EXPECT_EQ(u16(cs, 10), 349);
  EXPECT_EQ(u32(slurp("temp.dbf"), 4), 4u);  // the rows of the last layout only
  EXPECT_TRUE(reports_.empty());
}

TEST_F(StructureTest, StructureTableOpenInAnotherAreaIsReadWholeAndClosed) {
  rt_.select(2);
  rt_.create_structure_table("temp");
  write_rows({{"sc", "c", "60", ""}, {"number", "n", "6", ""}});  // not yet on disk
  rt_.select(1);
  rt_.create_from("wc10", "temp");
  ASSERT_TRUE(rt_.cur().is_open());
  ASSERT_EQ(rt_.cur().fields().size(), 2u);
  // 67 = 1 + 60 + 6, so both rows were read although area 2 had not written the last one back.
  EXPECT_EQ(rt_.cur().record_length(), 67);
  // create_from closes the structure table in its own area and writes its header, so temp's count
  // on disk is 2.
  EXPECT_FALSE(rt_.area(2).is_open());
  EXPECT_EQ(u32(slurp("temp.dbf"), 4), 2u);
}

TEST_F(StructureTest, MissingOrWrongStructureTableReports) {
  rt_.create_from("t", "nosuch");
  EXPECT_EQ(codes(), std::vector<int>{rt::kErrOpen});
  EXPECT_FALSE(rt_.cur().is_open());
  reports_.clear();
  rt::Table other;
  other.create("other", {{"a", 'C', 3, 0}});
  other.close();
  // A table that opens but is not a structure table is a create error, not an open error, and no
  // file is left.
  rt_.create_from("t", "other");
  EXPECT_EQ(codes(), std::vector<int>{rt::kErrCreate});
  EXPECT_FALSE(fs::exists("t.dbf"));
}

// The numbers of a definition row are checked before they become a width:
// a length such as 9e9 is a create error naming the field, and no table is
// made from the row.
TEST_F(StructureTest, DefinitionNumbersOutOfRangeReport) {
  struct Case {
    string len;  // the stored bytes of field_len (N3) and field_dec (N4)
    string dec;
    bool made;
  };
  // Three invalid pairs (a huge length, huge decimals, a negative length) and one valid pair that
  // must still build a one-field table.
  const Case cases[] = {
      {"9e9", "   0", false}, {"  8", "9e99", false}, {" -1", "   0", false}, {"  8", "   0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len + "|" + c.dec);
    reports_.clear();
    fs::remove("t.dbf");
    rt_.create_structure_table("temp");
    write_rows({{"name", "c", "1", "0"}});
    rt_.close_all();
    string bytes = slurp("temp.dbf");
    // The first record starts right after the header; inside it come the deletion byte, field_name
    // (10) and field_type (1), then field_len (3) and field_dec (4).
    const size_t row = u16(bytes, 8);
    bytes.replace(row + 1 + 10 + 1, 3, c.len);
    bytes.replace(row + 1 + 10 + 1 + 3, 4, c.dec);
    spit("temp.dbf", bytes);
    rt_.create_from("t", "temp");
    EXPECT_EQ(fs::exists("t.dbf"), c.made);
    if (c.made) {
      EXPECT_TRUE(reports_.empty());
      // The valid case: the deletion byte plus a width of 8.
      EXPECT_EQ(rt_.cur().record_length(), 9);
      continue;
    }
    ASSERT_EQ(codes(), std::vector<int>{rt::kErrCreate});
    // The detail names the target file and the field with both numbers trimmed, e.g. "t.dbf: field
    // name has length 9e9 and decimals 0".
    EXPECT_EQ(reports_[0].detail, "t.dbf: field name has length " + rt::trim(rt::ltrim(c.len)) + " and decimals " +
                                      rt::trim(rt::ltrim(c.dec)));
    EXPECT_FALSE(rt_.cur().is_open());
  }
}

// A table open in one work area is refused in another, for opening and for
// creating alike: two write-back windows over one file lose rows.
TEST_F(StructureTest, OneTableOneWorkArea) {
  make_table_only("a", line_layout());
  rt_.use("a");
  rt_.cur().append();
  rt_.cur().put_text(0, "kept");
  rt_.select(2);
  // The second use of a.dbf in area 2 fails and leaves area 2 closed, while area 1 keeps its
  // unsaved row.
  rt_.use("a");
  EXPECT_EQ(codes(), std::vector<int>{rt::kErrOpen});
  EXPECT_EQ(reports_.back().detail, "a.dbf: open in another work area");
  EXPECT_FALSE(rt_.cur().is_open());
  rt::Table other;
  // A standalone Table is refused too while the runtime holds the file, and its create error
  // follows the earlier open error in the same report list.
  other.create("a", line_layout());
  EXPECT_EQ(codes(), (std::vector<int>{rt::kErrOpen, rt::kErrCreate}));
  EXPECT_FALSE(other.is_open());
  rt_.close_all();
  EXPECT_EQ(u32(slurp("a.dbf"), 4), 1u);  // the appended row is there
  // Closed, it opens anywhere again.
  rt_.select(2);
  rt_.use("a");
  EXPECT_TRUE(rt_.cur().is_open());
  EXPECT_EQ(rt_.cur().text(0).substr(0, 4), "kept");
}

// Copying the structure replaces any table of that name, even one with rows, and leaves the
// selected area, its table and its record position as they were.
TEST_F(StructureTest, CopyStructureMakesAnEmptyClosedCopy) {
  rt::Table seed;
  seed.create("au", {{"nr", 'C', 8, 0}, {"au", 'C', 80, 0}, {"aunr", 'N', 4, 0}});
  for (int i = 0; i < 3; ++i) seed.append();
  seed.close();
  make_filled("de");
  rt_.select(2);
  rt_.use("au");
  rt_.cur().go_to(2);
  // de already exists with a row of its own; id does not exist yet.
  rt_.copy_structure("de");
  rt_.copy_structure("id");
  EXPECT_EQ(rt_.selected(), 2);
  EXPECT_TRUE(rt_.cur().is_open());
  EXPECT_EQ(rt_.cur().path(), "au.dbf");
  // The record pointer set by go_to(2) survives both copies.
  EXPECT_EQ(rt_.cur().recno(), 2u);
  for (const char* name : {"de.dbf", "id.dbf"}) {
    string bytes = slurp(name);
    ASSERT_EQ(bytes.size(), 129u) << name;
    EXPECT_EQ(u32(bytes, 4), 0u);
    EXPECT_EQ(byte_at(bytes, 31), 1);
    EXPECT_EQ(descriptors(name), descriptors("au.dbf"));
  }
  EXPECT_FALSE(fs::exists("de.dbt"));
  rt::Table de;
  de.open("de");  // left closed: it opens, empty
  EXPECT_TRUE(de.eof());
}

// The extended copy writes one structure-table row per field of the current table and leaves the
// selection untouched.
TEST_F(StructureTest, CopyStructureExtendedListsTheFields) {
  rt::Table seed;
  seed.create("src", {{"nr", 'C', 8, 0}, {"wide", 'C', 300, 0}, {"num", 'N', 8, 2},
                      {"ab", 'M', 10, 0}});
  seed.close();
  rt_.select(3);
  rt_.use("src");
  rt_.copy_structure_extended("ext");
  EXPECT_EQ(rt_.selected(), 3);
  EXPECT_EQ(rt_.cur().path(), "src.dbf");
  rt::Table ext;
  ext.open("ext");
  ASSERT_TRUE(ext.is_open());
  ASSERT_EQ(ext.reccount(), 4u);
  EXPECT_EQ(ext.header_length(), 161);
  std::vector<string> rows;
  for (; !ext.eof(); ext.skip()) {
    rows.push_back(ext.text("field_name") + "|" + ext.text("field_type") + "|" +
                   ext.text("field_len") + "|" + ext.text("field_dec"));
  }
  // The 300-wide field appears as length 44 and decimals 1, the way it is stored, and creating
  // from these rows gives 300 back.
  EXPECT_EQ(rows, (std::vector<string>{"NR        |C|  8|   0", "WIDE      |C| 44|   1",
                                       "NUM       |N|  8|   2", "AB        |M| 10|   0"}));
  ext.close();
  // And back: a table created from it has the same fields.
  rt_.create_from("copy", "ext");
  rt_.close_all();
  EXPECT_EQ(descriptors("copy.dbf"), descriptors("src.dbf"));
  EXPECT_TRUE(reports_.empty());
}

// With no table open in the selected area, each copy reports once and creates nothing.
TEST_F(StructureTest, CopiesWithoutAnOpenTableReport) {
  rt_.copy_structure("x");
  rt_.copy_structure_extended("y");
  EXPECT_EQ(reports_.size(), 2u);
  EXPECT_FALSE(fs::exists("x.dbf"));
  EXPECT_FALSE(fs::exists("y.dbf"));
}

// ---------------------------------------------------------------- text import

struct SdfCase {
  const char* name;
  string input;
  std::vector<string> lines;  // what each row holds, before padding
};

// Lets googletest print the case's name instead of its raw bytes when a case fails.
void PrintTo(const SdfCase& c, std::ostream* os) { *os << c.name; }

class SdfTest : public StructureTest, public ::testing::WithParamInterface<SdfCase> {};

// Letters shift by 7 per byte and by one more every 26 bytes, so the sequence repeats only every
// 676 bytes; a chunk cut at the wrong offset (1241 is not a multiple of 676) cannot compare equal.
string pattern(size_t n) {
  string s;
  for (size_t i = 0; i < n; ++i) s += char('a' + (i * 7 + i / 26) % 26);
  return s;
}

// Imports each input and compares every row's two fields, joined to 213 bytes, with the expected
// lines cut or blank-padded to that width.
TEST_P(SdfTest, OneRowPerLine) {
  const SdfCase& c = GetParam();
  spit("data2.txt", c.input);
  rt::Table t;
  t.create("data", line_layout());
  t.close();
  rt_.use("data");
  rt_.append_sdf("data2.txt");
  EXPECT_TRUE(reports_.empty());
  rt_.close_all();
  rt::Table d;
  d.open("data");
  std::vector<string> rows;
  // line_layout puts 210 bytes in data and 3 in fieldn, so one line fills both, and bytes past 213
  // are dropped.
  for (; !d.eof(); d.skip()) rows.push_back(d.text("data") + d.text("fieldn"));
  std::vector<string> want;
  for (const string& l : c.lines) {
    string w = l.substr(0, 213);
    want.push_back(w + string(213 - w.size(), ' '));
  }
  EXPECT_EQ(rows, want);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SdfTest,
    ::testing::Values(
        SdfCase{"EmptyFile", "", {}},
        SdfCase{"CrLf", "PT J\r\nAU Smith, J\r\n", {"PT J", "AU Smith, J"}},
        SdfCase{"LastLineWithoutLineEnd", "ab\ncd", {"ab", "cd"}},
        SdfCase{"EmptyLineIsABlankRow", "a\r\n\r\nb\r\n", {"a", "", "b"}},
        SdfCase{"OnlyALineEnd", "\n", {""}},
        SdfCase{"ThreeBlanks", "   \r\n", {""}},
        SdfCase{"EndBytesStrippedInAnyMix", "x\r\x1A\r\n", {"x"}},
        SdfCase{"TrailingEofByteLine", "y\r\n\x1A", {"y", ""}},
        SdfCase{"InnerBytesKept", "a\rb\x1A" "c\r\n", {"a\rb\x1A" "c"}},
        SdfCase{"ZeroByteKept", string("a\0b\n", 4), {string("a\0b", 3)}},
        SdfCase{"TagColumnFromColumn211", string(210, 'd') + "ER x\n", {string(210, 'd') + "ER "}},
        SdfCase{"LongLineBeyondTheReadLimitGivesFurtherRows", pattern(2500) + "\r\n",
                {pattern(2500).substr(0, 1241), pattern(2500).substr(1241, 1241),
                 pattern(2500).substr(2482)}}),
    [](const auto& info) { return string(info.param.name); });

TEST_F(StructureTest, ImportCountsAnAppendAndAWriteBackPerLine) {
  make_table_data();
  spit("data2.txt", "PT J\nAU x\n\n");
  rt_.use("data");
  rt_.append_sdf("data2");  // ".txt" added
  EXPECT_EQ(rt_.cur().reccount(), 3u);
  rt_.close_all();
  string bytes = slurp("data.dbf");
  EXPECT_EQ(u32(bytes, 4), 3u);
  // Byte 31 goes from 1 to 7: one for each of the three appends and one for each of their
  // write-backs.
  EXPECT_EQ(byte_at(bytes, 31), 1 + 3 + 3);
  // 97 header bytes and three records of 214, with nothing after the last record.
  EXPECT_EQ(bytes.size(), 97u + 3 * 214);
}

// The row appended by hand stays first; the imported line follows it.
TEST_F(StructureTest, ImportAppendsAfterExistingRows) {
  make_table_data();
  rt_.use("data");
  rt_.cur().append();
  rt_.cur().put("data", "first");
  spit("more.txt", "second\n");
  rt_.append_sdf("more.txt");
  rt_.cur().go_top();
  EXPECT_EQ(rt::trim(rt_.cur().text("data")), "first");
  rt_.cur().skip();
  EXPECT_EQ(rt::trim(rt_.cur().text("data")), "second");
}

// Without an open table the import reports once; with one, a missing file is an open error and
// adds no row.
TEST_F(StructureTest, ImportOfMissingFileOrIntoClosedAreaReports) {
  make_table_data();
  rt_.append_sdf("data2.txt");  // no table open
  EXPECT_EQ(reports_.size(), 1u);
  rt_.use("data");
  reports_.clear();
  rt_.append_sdf("nosuch.txt");
  EXPECT_EQ(codes(), std::vector<int>{rt::kErrOpen});
  EXPECT_EQ(rt_.cur().reccount(), 0u);
}

TEST_F(StructureTest, ImportStopsWhenTheRecordLimitRefusesAnAppend) {
  // One row below the limit in a sparse file; the first line takes the last
  // row, the others must not overwrite it.
  const uint64_t hlen = 65, rlen = 60001;
  // 65 = 32 + one descriptor + 1 and 60001 = 1 + 60000; the quotient, 35790, is the number of rows
  // the runtime allows for this record length.
  const uint64_t limit = (2147483647ull - 2057 - hlen) / rlen;
  make_table_only("big", {{"c", 'C', 60000, 0}});
  string head = slurp_head("big.dbf", hlen);
  // The header claims limit − 1 rows and the file is extended without data, so the test needs no
  // gigabytes of real rows.
  set32(head, 4, uint32_t(limit - 1));
  spit("big.dbf", head);
  ASSERT_EQ(::truncate("big.dbf", off_t(hlen + (limit - 1) * rlen)), 0);
  spit("in.txt", "line1\nline2\nline3\n");
  rt_.use("big");
  rt_.append_sdf("in.txt");
  EXPECT_EQ(rt_.cur().reccount(), limit);
  // The first line fills row 35790; the second append is refused with exactly one record-limit
  // error, and the import stops there.
  EXPECT_EQ(codes(), std::vector<int>{rt::kErrRecordLimit});
  rt_.cur().go_to(uint32_t(limit));
  EXPECT_EQ(rt_.cur().text("c").substr(0, 6), "line1 ");
  rt_.close_all();
  // Removed at once, since the file is about two gigabytes long.
  fs::remove("big.dbf");
}

// ---------------------------------------------------------------- work areas

TEST_F(StructureTest, WorkAreasHoldOneTableEach) {
  // Area 1 is selected at the start; the selection decides which area cur() and use() act on.
  make_table_only("a", line_layout());
  make_table_only("b", line_layout());
  make_table_only("c", line_layout());
  EXPECT_EQ(rt_.selected(), 1);
  rt_.use("a");
  rt_.select(9);
  rt_.use("b");
  EXPECT_EQ(rt_.area(1).path(), "a.dbf");
  EXPECT_EQ(rt_.area(9).path(), "b.dbf");
  rt_.cur().append();  // acts on area 9
  EXPECT_EQ(rt_.area(9).reccount(), 1u);
  EXPECT_EQ(rt_.area(1).reccount(), 0u);
  // Areas run from 1 to 9: 0, 10 and −1 each report and leave area 9 selected.
  for (int bad : {0, 10, -1}) rt_.select(bad);
  EXPECT_EQ(reports_.size(), 3u);
  EXPECT_EQ(rt_.selected(), 9);
  // Opening a table in an area closes what it held: b's header is brought
  // up to date.
  rt_.use("c");
  // Replacing b in area 9 writes its header count of 1 before c opens.
  EXPECT_EQ(u32(slurp("b.dbf"), 4), 1u);
  EXPECT_EQ(rt_.area(9).path(), "c.dbf");
}

TEST_F(StructureTest, CloseAllAndClearingTheWorkStateCloseEveryArea) {
  // Area n gets n rows, so each file's header count shows that its own area was closed and
  // written.
  for (int area = 1; area <= 9; ++area) {
    const string name = "t" + std::to_string(area);
    make_table_only(name, line_layout());
    rt_.select(area);
    rt_.use(name);
    for (int i = 0; i < area; ++i) rt_.cur().append();
  }
  rt_.close_all();
  for (int area = 1; area <= 9; ++area) {
    EXPECT_FALSE(rt_.area(area).is_open()) << area;
    EXPECT_EQ(u32(slurp("t" + std::to_string(area) + ".dbf"), 4), uint32_t(area));
  }
  make_table_only("a", line_layout());
  rt_.select(4);
  rt_.use("a");
  rt_.cur().append();
  // Clearing the work state closes area 4 and writes the header count, as close_all does.
  rt_.clear_work_state();
  EXPECT_FALSE(rt_.area(4).is_open());
  EXPECT_EQ(u32(slurp("a.dbf"), 4), 1u);
}

}  // namespace
