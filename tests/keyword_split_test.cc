#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "pass_fixture.h"
#include "runtime/lowfile.h"
#include "runtime/table.h"

namespace {

using testing_util::PassTest;

// The texts of one core row's three item lists.
struct Lists {
  std::string de, id, wc;
};

// One row of an item table: the key and item without trailing blanks (the
// item's leading blanks kept) and the number.
struct Item {
  std::string nr;
  std::string item;
  int number;
  bool operator==(const Item&) const = default;
};

void PrintTo(const Item& i, std::ostream* os) { *os << "{" << i.nr << ", \"" << i.item << "\", " << i.number << "}"; }

class KeywordSplitTest : public PassTest {
 protected:
  // The output tables with one core row per list, keyed n1, n2 ..., then
  // the split.
  void split(const std::vector<Lists>& core_rows) {
    conv::generate(runtime);
    rt::Table core;
    core.open("core");
    for (size_t k = 0; k < core_rows.size(); ++k) {
      core.append();
      core.put("nr", "n" + std::to_string(k + 1));
      core.put("de", core_rows[k].de);
      core.put("id", core_rows[k].id);
      core.put("wc", core_rows[k].wc);
    }
    core.close();
    conv::keyword_split(runtime);
    runtime.close_all();
  }

  static std::vector<Item> items(const std::string& table, const std::string& item_field,
                                 const std::string& number_field) {
    rt::Table t;
    t.open(table);
    std::vector<Item> out;
    for (t.go_top(); !t.eof(); t.skip()) {
      out.push_back({rt::trim(t.text("nr")), rt::trim(t.text(item_field)), int(t.number(number_field))});
    }
    return out;
  }
  static std::vector<Item> de() { return items("de", "au", "aunr"); }
  static std::vector<Item> id() { return items("id", "au", "aunr"); }
  static std::vector<Item> wc() { return items("wc", "wc", "wcnr"); }
};

// Items of record n1, in order, numbered from 1.
std::vector<Item> numbered(const std::vector<std::string>& texts) {
  std::vector<Item> out;
  for (size_t i = 0; i < texts.size(); ++i) out.push_back({"n1", texts[i], int(i + 1)});
  return out;
}

TEST_F(KeywordSplitTest, SplitCases) {
  const std::string a90(90, 'a'), b250(250, 'b');
  struct Case {
    std::string text;
    std::vector<std::string> items;      // as stored in de and id (80 wide)
    std::vector<std::string> categories; // as stored in wc (60 wide); empty: same as items
  };
  const Case cases[] = {
      {"alpha; beta; gamma", {"alpha", "beta", "gamma"}, {}},
      {"alpha", {"alpha"}, {}},
      {"alpha;b", {"alpha"}, {}},
      {"alpha;beta", {"alpha", "eta"}, {}},  // the character after ";" always goes
      {"alpha; beta;", {"alpha", "beta"}, {}},
      {"alpha;;beta", {"alpha", "beta"}, {}},
      {"alpha; ; beta", {"alpha", "", "beta"}, {}},
      {";alpha", {"", "lpha"}, {}},
      {"alpha;  beta", {"alpha"}, {}},  // the rest begins with a blank: dropped
      {"alpha;  beta; gamma", {"alpha", " beta", "gamma"}, {}},
      {"\xE9t\xE9; x", {"\xE9t\xE9", "x"}, {}},  // bytes above 127 are above the blank
      {"", {}, {}},
      {"      ", {}, {}},
      {" alpha; beta", {}, {}},
      {"\talpha; beta", {}, {}},
      {"\x01" "alpha", {}, {}},
      // Cut to the item width, in the loop and in the last item; a text that
      // fills the whole 254-byte field reaches its last byte.
      {a90 + "; x", {a90.substr(0, 80), "x"}, {a90.substr(0, 60), "x"}},
      {a90, {a90.substr(0, 80)}, {a90.substr(0, 60)}},
      {"x; " + std::string(251, 'z'), {"x", std::string(80, 'z')}, {"x", std::string(60, 'z')}},
      // A ";" at the last and at the next-to-last byte of the field.
      {"p; " + b250 + ";", {"p", b250.substr(0, 80)}, {"p", b250.substr(0, 60)}},
      {"p; " + b250.substr(1) + ";q", {"p", b250.substr(0, 80)}, {"p", b250.substr(0, 60)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    reports.clear();
    split({{c.text, c.text, c.text}});
    EXPECT_EQ(de(), numbered(c.items));
    EXPECT_EQ(id(), numbered(c.items));
    EXPECT_EQ(wc(), numbered(c.categories.empty() ? c.items : c.categories));
    EXPECT_TRUE(reports.empty());
  }
}

TEST_F(KeywordSplitTest, EachListGoesToItsOwnTableByRecord) {
  split({{"soil; water", "CARBON", "Ecology; Forestry"},
         {"", "   ", ""},
         {"one", "A; B; C", "Forestry"}});
  EXPECT_EQ(de(), (std::vector<Item>{{"n1", "soil", 1}, {"n1", "water", 2}, {"n3", "one", 1}}));
  EXPECT_EQ(id(), (std::vector<Item>{{"n1", "CARBON", 1}, {"n3", "A", 1}, {"n3", "B", 2}, {"n3", "C", 3}}));
  EXPECT_EQ(wc(), (std::vector<Item>{{"n1", "Ecology", 1}, {"n1", "Forestry", 2}, {"n3", "Forestry", 1}}));
}

TEST_F(KeywordSplitTest, KeyFillsItsField) {
  split(std::vector<Lists>(12, {"k", "", ""}));
  auto rows = de();
  ASSERT_EQ(rows.size(), 12u);
  EXPECT_EQ(rows[11], (Item{"n12", "k", 1}));
  EXPECT_EQ(column("de", "nr")[11], "n12     ");
}

TEST_F(KeywordSplitTest, Layouts) {
  split({});  // no core rows: the tables are still made, empty
  struct Want {
    const char* table;
    std::vector<rt::FieldDef> fields;
    int record_length;
  };
  const Want wants[] = {
      {"de", {{"NR", 'C', 8, 0}, {"AU", 'C', 80, 0}, {"AUNR", 'N', 4, 0}}, 93},
      {"id", {{"NR", 'C', 8, 0}, {"AU", 'C', 80, 0}, {"AUNR", 'N', 4, 0}}, 93},
      {"wc", {{"NR", 'C', 8, 0}, {"WC", 'C', 60, 0}, {"WCNR", 'N', 4, 0}}, 73},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.table);
    rt::Table t;
    t.open(w.table);
    ASSERT_TRUE(t.is_open());
    EXPECT_EQ(t.reccount(), 0u);
    EXPECT_EQ(t.header_length(), 129);
    EXPECT_EQ(t.record_length(), w.record_length);
    ASSERT_EQ(t.fields().size(), w.fields.size());
    for (size_t f = 0; f < w.fields.size(); ++f) {
      EXPECT_EQ(t.fields()[f].name, w.fields[f].name);
      EXPECT_EQ(t.fields()[f].type, w.fields[f].type);
      EXPECT_EQ(t.fields()[f].len, w.fields[f].len);
      EXPECT_EQ(t.fields()[f].dec, w.fields[f].dec);
    }
  }
  EXPECT_TRUE(reports.empty());
}

// The structure table that wc was made from stays behind with au's layout
// changed in place: three rows written once and two of them rewritten.
TEST_F(KeywordSplitTest, StructureTableStaysWithTheCategoryLayout) {
  split({{"a", "b", "c"}});
  auto temp = rows("temp");
  ASSERT_EQ(temp.size(), 3u);
  const std::vector<std::vector<std::string>> want = {
      {"NR", "C", "8", "0"}, {"WC", "C", "60", "0"}, {"WCNR", "N", "4", "0"}};
  for (size_t r = 0; r < want.size(); ++r) {
    SCOPED_TRACE(r + 1);
    EXPECT_EQ(temp[r]["field_name"], want[r][0]);
    EXPECT_EQ(temp[r]["field_type"], want[r][1]);
    EXPECT_EQ(temp[r]["field_len"], want[r][2]);
    EXPECT_EQ(temp[r]["field_dec"], want[r][3]);
  }
  // 1 when created, six writes when it was written from au (three appends,
  // three write-backs), two when rows 2 and 3 were changed.
  EXPECT_EQ(uint8_t(read_file("temp.dbf")[31]), 9);
}

TEST_F(KeywordSplitTest, EarlierProductsAreReplaced) {
  conv::generate(runtime);
  write_file("de.dbf", "not a table");
  write_file("temp.dbf", "");
  {
    rt::Table old;
    old.create("wc", {{"nr", 'C', 8, 0}, {"wc", 'C', 60, 0}, {"wcnr", 'N', 4, 0}});
    old.append();
    old.put("wc", "stale");
    old.close();
    old.create("id", {{"other", 'C', 3, 0}});
    old.append();
    old.close();
  }
  rt::Table core;
  core.open("core");
  core.append();
  core.put("nr", "n1");
  core.put("wc", "Fresh");
  core.close();
  conv::keyword_split(runtime);
  runtime.close_all();
  EXPECT_TRUE(de().empty());
  EXPECT_TRUE(id().empty());
  EXPECT_EQ(wc(), numbered({"Fresh"}));
  EXPECT_EQ(rows("temp").size(), 3u);
  EXPECT_TRUE(reports.empty());
}

// The abstract export that follows relies on what is left open.
TEST_F(KeywordSplitTest, LeavesCategoriesAndCoreOpen) {
  conv::generate(runtime);
  {
    rt::Table core;
    core.open("core");
    core.append();
    core.put("nr", "n1");
    core.close();
  }
  conv::keyword_split(runtime);
  EXPECT_EQ(runtime.selected(), 2);
  EXPECT_EQ(runtime.area(1).path(), "wc.dbf");
  EXPECT_EQ(runtime.area(2).path(), "core.dbf");
  EXPECT_TRUE(runtime.area(2).eof());
  runtime.close_all();
}

// The items written table by table, each in a sweep of its own over core
// through the runtime's plain operations, as the three lists were once
// split: the product's bytes the one sweep must leave, write counters
// included.
void split_table_by_table(rt::Runtime& rt) {
  struct One {
    const char* name;
    const char* source;
    const char* item;
    const char* number;
    int width;
  };
  for (const One& one : {One{"de", "de", "au", "aunr", 80}, One{"id", "id", "au", "aunr", 80},
                         One{"wc", "wc", "wc", "wcnr", 60}}) {
    rt.select(1);
    rt.use("au");
    rt::ferase(std::string(one.name) + ".dbf");
    if (std::string(one.name) == "wc") {
      rt::ferase("temp.dbf");
      rt.copy_structure_extended("temp");
      rt.use("temp");
      rt.cur().go_to(2);
      rt.cur().put("field_name", "WC");
      rt.cur().put("field_len", 60.0);
      rt.cur().skip();
      rt.cur().put("field_name", "WCNR");
      rt.create_from("wc", "temp");
    } else {
      rt.copy_structure(one.name);
      rt.use(one.name);
    }
    rt::Table& items = rt.area(1);
    rt.select(2);
    rt.use("core");
    rt::Table& core = rt.cur();
    for (; !core.eof(); core.skip()) {
      const std::string key(core.raw(core.field_index("nr")));
      std::string rest(core.raw(core.field_index(one.source)));
      if (!rt::begins_above_blank(rest)) continue;
      long number = 0;
      auto write = [&](const std::string& item) {
        items.append();
        items.put("nr", key.substr(0, 8));
        items.put(one.item, item.substr(0, size_t(one.width)));
        items.put(one.number, double(++number));
      };
      if (rt::at(";", rest) == 0) {
        write(rt::trim(rest));
        continue;
      }
      while (long p = rt::at(";", rest)) {
        std::string item = rest.substr(0, size_t(p - 1));
        rest.erase(0, size_t(p + 1));
        write(item);
      }
      if (rt::begins_above_blank(rest)) write(rest);
    }
  }
  rt.close_all();
}

// Random lists: items of any length (past the field's width too), blanks
// and two-byte characters, separators with and without their blank, empty
// items, and enough rows to take the write counters round their cycle.
TEST_F(KeywordSplitTest, OneSweepLeavesTheBytesOfOneSweepPerTable) {
  const std::vector<std::string> pieces = {"ab", " ", ";", "; ", "Q", "\xC3\xA9", std::string(30, 'x')};
  std::mt19937 gen(7);
  auto list = [&] {
    std::string text;
    size_t want = gen() % 4 == 0 ? 0 : gen() % 200;
    while (text.size() < want) text += pieces[gen() % pieces.size()];
    return text;
  };
  std::vector<Lists> lists;
  for (int k = 0; k < 150; ++k) lists.push_back({list(), list(), list()});
  split(lists);
  std::vector<std::string> one_sweep;
  for (const char* file : {"de.dbf", "id.dbf", "wc.dbf", "temp.dbf"}) one_sweep.push_back(read_file(file));
  split_table_by_table(runtime);
  size_t i = 0;
  for (const char* file : {"de.dbf", "id.dbf", "wc.dbf", "temp.dbf"}) {
    EXPECT_EQ(read_file(file), one_sweep[i++]) << file;
  }
  EXPECT_GT(rows("wc").size(), 300u);
}

}  // namespace
