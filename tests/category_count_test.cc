// The count step of sc09: wc10.dbf, wc10.vec and the structure table they
// come from, with wc.dbf built directly in the test.
#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "categories/sc09.h"
#include "categories/sc09_steps.h"
#include "categories/subject_categories.h"
#include "pass_fixture.h"
#include "runtime/table.h"

namespace {

using testing_util::PassTest;

constexpr int kBlankCount = 0;  // a row whose number was never written

class CategoryCountTest : public PassTest {
 protected:
  // Empty core and au for the batch step, which sc09 runs after the count.
  void SetUp() override { conv::generate(runtime); }

  // wc.dbf with one row per text, all of record n1.
  static void make_wc(const std::vector<std::string>& texts) {
    rt::Table wc;
    wc.create("wc", {{"nr", 'C', 8, 0}, {"wc", 'C', 60, 0}, {"wcnr", 'N', 4, 0}});
    int n = 1;
    for (const std::string& text : texts) {
      wc.append();
      wc.put("nr", "n1");
      wc.put("wc", text);
      wc.put("wcnr", double(n++));
    }
    wc.close();
  }

  void run_sc09(const std::vector<std::string>& texts) {
    make_wc(texts);
    categories::sc09(runtime);
  }

  // wc10's `number` fields as stored, row by row.
  static std::vector<std::string> numbers() { return column("wc10", "number"); }

  // The stored form of a count: six blanks when none was written.
  static std::string stored(int count) {
    if (count == kBlankCount) return std::string(6, ' ');
    std::string digits = std::to_string(count);
    return std::string(6 - digits.size(), ' ') + digits;
  }

  // wc10.vec as it must be for these counts (row -> count; the rest 0).
  static std::string vector_file(const std::vector<std::pair<int, int>>& counts) {
    std::vector<int> all(categories::kHeadingCount, 0);
    for (auto [row, count] : counts) all[row - 1] = count;
    std::string out = "\n*Vertices 224";
    for (int c : all) out += "\n" + std::to_string(c);
    return out + "\n";
  }
};

// The list's own shape: what a slip in typing it in would break.
TEST(SubjectCategoryList, Shape) {
  size_t with_ampersand = 0, longest = 0;
  for (std::string_view h : categories::kSubjectCategories) {
    SCOPED_TRACE(std::string(h));
    EXPECT_EQ(h.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ ,&'"), std::string_view::npos);
    EXPECT_NE(h.front(), ' ');
    EXPECT_NE(h.back(), ' ');
    EXPECT_EQ(h.find("  "), std::string_view::npos);
    if (h.find(" & ") != std::string_view::npos) ++with_ampersand;
    longest = std::max(longest, h.size());
  }
  EXPECT_EQ(with_ampersand, 58u);
  EXPECT_EQ(longest, 48u);
  EXPECT_EQ(categories::kSubjectCategories[179 - 1], "PSYCHOLOGY");
  EXPECT_EQ(categories::kSubjectCategories[223 - 1], "WOMEN'S STUDIES");
  EXPECT_EQ(categories::kSubjectCategories[40 - 1], "COMPUTER SCIENCE, INTERDISCIPLINARY APPLICATIONS");
}

// Each text alone in wc: the row it counts for (1-based), or 0 for none.
struct CountCase {
  const char* text;
  int row;
};

TEST_F(CategoryCountTest, CountRule) {
  const CountCase cases[] = {
      // A heading, in any case, also where it begins longer ones.
      {"PSYCHOLOGY", 179},
      {"Psychology", 179},
      {"psychology   ", 179},
      {"Psychology, Applied", 180},
      {"pSyChOlOgY, cLiNiCaL", 182},
      {"History", 98},
      {"Business", 22},
      {"Mathematics", 125},
      {"Transportation", 215},
      {"Geography", 89},
      {"Acoustics", 1},
      {"Zoology", 224},
      // Only the beginning of headings: the first of them.
      {"Psych", 178},
      {"Engineering", 61},
      {"Materials Science", 116},
      {"Transportation Sci", 216},
      {"Psychology,", 180},
      {"Z", 224},
      // "&" and the apostrophe are ordinary characters.
      {"Women's Studies", 223},
      {"Computer Science, Theory & Methods", 42},
      {"Urology & Nephrology", 219},
      {"Womens Studies", 0},
      {"Computer Science, Theory and Methods", 0},
      // Blank: the first heading.
      {"", 1},
      // No heading begins with these.
      {"Psychology, Multidisciplinary Sciences", 0},
      {" Psychology", 0},
      {"Quantum Science", 0},
      {"Zoology Applied", 0},
      {"Computer Science, Interdisciplinary Applications, X", 0},
      {"ZOOLOGY                                                   X", 0},
      {"Psychologie", 0},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    run_sc09({c.text});
    std::vector<std::string> got = numbers();
    ASSERT_EQ(got.size(), categories::kHeadingCount);
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i], stored(int(i) + 1 == c.row ? 1 : kBlankCount)) << "row " << i + 1;
    }
    EXPECT_EQ(read_file("wc10.vec"), c.row ? vector_file({{c.row, 1}}) : vector_file({}));
  }
  EXPECT_TRUE(reports.empty());
}

TEST_F(CategoryCountTest, EmptyWcGivesZerosAndBlankCounts) {
  run_sc09({});
  EXPECT_EQ(read_file("wc10.vec"), vector_file({}));
  EXPECT_EQ(read_file("wc10.vec").size(), 14u + 224 * 2 + 1);  // 226 line feeds, no CR

  // The table: its layout, every heading in list order padded to 60, every
  // count blank, nothing after the last row.
  std::string bytes = read_file("wc10.dbf");
  EXPECT_EQ(bytes.size(), 97u + 224 * 67);
  EXPECT_EQ(uint8_t(bytes[0]), 0x03);
  EXPECT_EQ(uint8_t(bytes[8]) | uint8_t(bytes[9]) << 8, 97);
  EXPECT_EQ(uint8_t(bytes[10]) | uint8_t(bytes[11]) << 8, 67);
  // 224 appends and 224 rows written back once: 448 writes, wrapped.
  EXPECT_EQ(uint8_t(bytes[31]), 195);
  rt::Table wc10;
  wc10.open("wc10");
  ASSERT_EQ(wc10.fields().size(), 2u);
  EXPECT_EQ(wc10.fields()[0].name, "SC");
  EXPECT_EQ(wc10.fields()[0].type, 'C');
  EXPECT_EQ(wc10.fields()[0].len, 60);
  EXPECT_EQ(wc10.fields()[1].name, "NUMBER");
  EXPECT_EQ(wc10.fields()[1].type, 'N');
  EXPECT_EQ(wc10.fields()[1].len, 6);
  EXPECT_EQ(wc10.fields()[1].dec, 0);
  ASSERT_EQ(wc10.reccount(), categories::kHeadingCount);
  for (size_t i = 0; i < categories::kHeadingCount; ++i) {
    std::string heading(categories::kSubjectCategories[i]);
    EXPECT_EQ(bytes.substr(97 + i * 67, 67), " " + heading + std::string(60 - heading.size(), ' ') + "      ")
        << "row " << i + 1;
  }
  EXPECT_TRUE(std::filesystem::exists("sc.idx"));
  EXPECT_TRUE(reports.empty());
}

TEST_F(CategoryCountTest, StructureTableStaysWithItsTwoRows) {
  run_sc09({"Ecology"});
  auto temp = rows("temp");
  ASSERT_EQ(temp.size(), 2u);
  EXPECT_EQ(temp[0]["field_name"], "sc");
  EXPECT_EQ(temp[0]["field_type"], "c");
  EXPECT_EQ(temp[0]["field_len"], "60");
  EXPECT_EQ(temp[0]["field_dec"], "");  // left blank
  EXPECT_EQ(temp[1]["field_name"], "number");
  EXPECT_EQ(temp[1]["field_type"], "n");
  EXPECT_EQ(temp[1]["field_len"], "6");
  EXPECT_EQ(temp[1]["field_dec"], "");
  // Two appends, each row written back once.
  EXPECT_EQ(uint8_t(read_file("temp.dbf")[31]), 5);
}

TEST_F(CategoryCountTest, CountsAddUp) {
  // Twelve rows under one heading, spread over records and mixed with
  // others; two rows of one record naming the same heading add two.
  std::vector<std::string> texts;
  for (int i = 0; i < 12; ++i) {
    texts.push_back(i % 2 ? "Ecology" : "ECOLOGY   ");
    if (i % 3 == 0) texts.push_back("Zoology");
  }
  texts.push_back("Quantum Science");
  texts.push_back("Acoustics");
  texts.push_back("");
  run_sc09(texts);

  std::vector<std::string> got = numbers();
  ASSERT_EQ(got.size(), categories::kHeadingCount);
  EXPECT_EQ(got[52 - 1], "    12");
  EXPECT_EQ(got[224 - 1], "     4");
  EXPECT_EQ(got[1 - 1], "     2");
  EXPECT_EQ(read_file("wc10.vec"), vector_file({{1, 2}, {52, 12}, {224, 4}}));
  EXPECT_TRUE(reports.empty());
}

TEST_F(CategoryCountTest, OneHeadingTwelveTimes) {
  run_sc09(std::vector<std::string>(12, "Women's Studies"));
  std::vector<std::string> got = numbers();
  ASSERT_EQ(got.size(), categories::kHeadingCount);
  EXPECT_EQ(got[223 - 1], "    12");
  EXPECT_EQ(read_file("wc10.vec"), vector_file({{223, 12}}));
  // One more write than with nothing counted: the row is written back once,
  // when the count leaves it.
  EXPECT_EQ(uint8_t(read_file("wc10.dbf")[31]), 196);
}

TEST_F(CategoryCountTest, SecondRunReplacesEverything) {
  run_sc09(std::vector<std::string>(5, "Ecology"));
  run_sc09({"Zoology"});
  std::vector<std::string> got = numbers();
  ASSERT_EQ(got.size(), categories::kHeadingCount);
  EXPECT_EQ(got[52 - 1], stored(kBlankCount));
  EXPECT_EQ(got[224 - 1], "     1");
  EXPECT_EQ(read_file("wc10.dbf").size(), 97u + 224 * 67);
  EXPECT_EQ(read_file("wc10.vec"), vector_file({{224, 1}}));
  EXPECT_EQ(rows("temp").size(), 2u);
  EXPECT_TRUE(reports.empty());
}

TEST_F(CategoryCountTest, MissingWcIsReportedAndNothingCounted) {
  categories::sc09(runtime);
  ASSERT_EQ(reports.size(), 1u);  // the open, and nothing for each later step
  EXPECT_EQ(reports[0].code, rt::kErrOpen);
  EXPECT_EQ(read_file("wc10.vec"), vector_file({}));
  EXPECT_EQ(numbers().size(), categories::kHeadingCount);
  EXPECT_TRUE(std::filesystem::exists("batch.txt"));  // the batch step still runs
}

TEST_F(CategoryCountTest, EndsWithNothingOpen) {
  run_sc09({"Ecology"});
  for (int area = 1; area <= rt::kWorkAreas; ++area) EXPECT_FALSE(runtime.area(area).is_open()) << area;
  EXPECT_FALSE(runtime.channels().alternate.is_open());
  EXPECT_FALSE(runtime.channels().alternate.on());
}

// A count past six digits: one overflow report, then the largest count the
// field holds, however many more rows come.
TEST_F(CategoryCountTest, CountPastSixDigitsStaysAtTheLargest) {
  rt::Table wc10;
  wc10.create("wc10", {{"sc", 'C', 60, 0}, {"number", 'N', 6, 0}});
  wc10.append();
  wc10.put("number", 999998.0);
  bool capped = false;
  categories::add_one(wc10, capped);
  EXPECT_EQ(wc10.raw(1), "999999");
  EXPECT_TRUE(reports.empty());
  for (int i = 0; i < 3; ++i) categories::add_one(wc10, capped);
  EXPECT_EQ(wc10.raw(1), "999999");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, rt::kErrOverflow);
  EXPECT_TRUE(capped);

  // Abort ends the run there.
  wc10.put("number", 999999.0);
  bool fresh = false;
  rt::ScopedReportHandler abort([](const rt::Report&) { return rt::Choice::Abort; });
  EXPECT_THROW(categories::add_one(wc10, fresh), rt::RunAborted);
}

}  // namespace
