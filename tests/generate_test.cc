/*
 * Runs conv::generate on the fixture's runtime and checks the table files it leaves, both by their
 * raw header bytes and by reopening them through rt::Table. Each Layout row gives one table's
 * expected field count, header and record lengths and first byte. A table with no rows must be
 * exactly its header long. Another test first plants older tables, a memo with text and a temp
 * table, to show the run replaces them. A last test checks that no work area is left open.
 */
#include <filesystem>
#include <string>
#include <vector>

#include "pass_fixture.h"

namespace {

using testing_util::PassTest;

class GenerateTest : public PassTest {};

// One expected table: its name without ".dbf", its field count, the two 16-bit lengths stored at
// bytes 8–11 of the header, and the file's first byte.
struct Layout {
  const char* table;
  size_t fields;
  int header_length;
  int record_length;
  uint8_t version;
};

TEST_F(GenerateTest, EmptyTablesWithTheirLayouts) {
  conv::generate(runtime);
  const std::vector<Layout> layouts = {
      {"data", 2, 97, 214, 0x03}, {"au", 3, 129, 93, 0x03},    {"af", 3, 129, 93, 0x03},
      {"em", 3, 129, 93, 0x03},   {"cs", 4, 161, 349, 0x03},   {"cr", 4, 161, 229, 0x03},
      {"core", 27, 897, 2489, 0x83}, {"csau", 3, 129, 21, 0x03}};
  for (const Layout& l : layouts) {
    std::string bytes = read_file(std::string(l.table) + ".dbf");
    ASSERT_EQ(bytes.size(), size_t(l.header_length)) << l.table;  // no rows, nothing after the header
    EXPECT_EQ(uint8_t(bytes[0]), l.version) << l.table;
    // Little-endian: the low byte is at 8 and the high byte at 9, so core's 897 is 0x81 then 0x03.
    EXPECT_EQ(uint8_t(bytes[8]) | uint8_t(bytes[9]) << 8, l.header_length) << l.table;
    EXPECT_EQ(uint8_t(bytes[10]) | uint8_t(bytes[11]) << 8, l.record_length) << l.table;
    EXPECT_EQ(bytes[31], 1) << l.table;
    rt::Table t;
    t.open(l.table);
    ASSERT_EQ(t.fields().size(), l.fields) << l.table;
    for (const rt::FieldDef& f : t.fields()) {
      if (f.type == 'N') {
        EXPECT_EQ(f.dec, 0) << l.table << "." << f.name;
      }
    }
  }
  rt::Table core;
  core.open("core");
  const rt::FieldDef& ab = core.fields()[core.field_index("ab")];
  EXPECT_EQ(ab.type, 'M');
  EXPECT_EQ(ab.len, 10);
  // A fresh memo file is exactly four bytes: a 1 followed by three zeros.
  EXPECT_EQ(read_file("core.dbt"), std::string("\x01\0\0\0", 4));
  EXPECT_FALSE(std::filesystem::exists("temp.dbf"));
  EXPECT_TRUE(reports.empty());
}

TEST_F(GenerateTest, ReplacesAnEarlierRun) {
  // Tables with rows and other layouts, a memo file with a memo and a
  // leftover temp.dbf.
  rt::Table old;
  old.create("au", {{"X", 'C', 5, 0}});
  old.append();
  old.put("x", "old");
  old.close();
  old.create("core", {{"NR", 'C', 8, 0}, {"AB", 'M', 10, 0}});
  old.append();
  // 700 bytes of memo text grow the old core.dbt past four bytes, so the later check shows that
  // the memo file was rewritten.
  old.put("ab", std::string(700, 'm'));
  old.close();
  old.create("temp", {{"ODD", 'N', 3, 0}});
  old.append();
  old.close();

  conv::generate(runtime);
  EXPECT_EQ(read_file("au.dbf").size(), 129u);
  EXPECT_EQ(read_file("core.dbf").size(), 897u);
  EXPECT_EQ(read_file("core.dbt"), std::string("\x01\0\0\0", 4));
  EXPECT_FALSE(std::filesystem::exists("temp.dbf"));
  rt::Table au, af;
  au.open("au");
  af.open("af");
  ASSERT_EQ(au.fields().size(), af.fields().size());
  for (size_t i = 0; i < au.fields().size(); ++i) {
    EXPECT_EQ(au.fields()[i].name, af.fields()[i].name);
    EXPECT_EQ(au.fields()[i].len, af.fields()[i].len);
  }
  // The second field of au must be AU, 80 wide; the loop above requires af to match it field by
  // field.
  EXPECT_EQ(au.fields()[1].name, "AU");
  EXPECT_EQ(au.fields()[1].len, 80);
}

TEST_F(GenerateTest, LeavesNoTableOpen) {
  conv::generate(runtime);
  // Work areas are numbered from 1 through rt::kWorkAreas inclusive.
  for (int area = 1; area <= rt::kWorkAreas; ++area) EXPECT_FALSE(runtime.area(area).is_open()) << area;
}

}  // namespace
