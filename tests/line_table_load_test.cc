// The line table's loading appends each row already split; it must leave
// data.dbf byte for byte as the text import followed by the two sweeps does,
// the header's write counter included. Both run on the same random inputs.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "converter/line_table.h"
#include "pass_fixture.h"

namespace {

using testing_util::PassTest;

struct LoadCase {
  const char* name;
  uint32_t seed;
  int lines;              // lines of data2.txt; a line end inside a line makes more
  int max_len;            // longest line drawn
  bool any_byte;          // bytes 0 to 255, CR and LF included; else printable
  int loads;              // loadings in a row on the same data.dbf
  uint8_t counter;        // write counter stored before the first loading
  bool missing_input;     // no data2.txt at all
  bool other_layout;      // data.dbf not made by generate
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

// A line end drawn from the mixes the import strips or keeps.
std::string line_end(std::mt19937& rng) {
  static const char* const kEnds[] = {"\r\n", "\r\n", "\r\n", "\n", "\r", "\r\r\n", "\x1a\r\n", "\n\r", "\x1a"};
  return kEnds[rng() % std::size(kEnds)];
}

std::string random_input(const LoadCase& c) {
  std::mt19937 rng(c.seed);
  std::string text;
  for (int i = 0; i < c.lines; ++i) {
    int len;
    switch (rng() % 6) {
      case 0: len = 0; break;
      case 1: len = int(rng() % 4); break;
      case 2: len = 205 + int(rng() % 12); break;  // around the text's 210
      default: len = int(rng() % uint32_t(c.max_len + 1));
    }
    for (int k = 0; k < len; ++k) {
      text += c.any_byte ? char(rng() % 256) : char(' ' + rng() % 95);
    }
    if (i + 1 < c.lines) {
      text += line_end(rng);
    } else if (len == 0 || rng() % 2 == 0) {
      // The last line: its end may be missing, but it must not be empty or
      // make another line, so that the case's row count holds.
      static const char* const kLastEnds[] = {"\r\n", "\r\r\n", "\x1a", "\r"};
      text += kLastEnds[rng() % std::size(kLastEnds)];
    }
  }
  return text;
}

class LineTableLoadTest : public PassTest, public ::testing::WithParamInterface<LoadCase> {
 protected:
  struct Result {
    std::string table;  // data.dbf's bytes once closed
    uint32_t recno = 0;
    bool eof = false;
    std::vector<int> report_codes;
  };

  Result run(void (*loader)(rt::Runtime&)) {
    const LoadCase& c = GetParam();
    reports.clear();
    if (c.other_layout) {
      rt::Table t;
      t.create("data", {{"data", 'C', 200, 0}, {"fieldn", 'C', 5, 0}});
    } else {
      conv::generate(runtime);
    }
    set_counter("data.dbf", c.counter);
    std::remove("data2.txt");
    if (!c.missing_input) write_file("data2.txt", random_input(c));
    Result r;
    for (int i = 0; i < c.loads; ++i) {
      loader(runtime);
      r.recno = runtime.area(conv::kAreaData).recno();
      r.eof = runtime.area(conv::kAreaData).eof();
      runtime.close_all();
    }
    r.table = read_file("data.dbf");
    for (const rt::Report& rep : reports) r.report_codes.push_back(rep.code);
    return r;
  }

  static void set_counter(const std::string& name, uint8_t counter) {
    std::string bytes = read_file(name);
    bytes[31] = char(counter);
    write_file(name, bytes);
  }
};

TEST_P(LineTableLoadTest, SameBytesAsImportThenSweeps) {
  Result stepwise = run(conv::load_line_table_stepwise);
  Result fast = run(conv::load_line_table);
  ASSERT_GE(stepwise.table.size(), 97u);  // the header at least
  EXPECT_EQ(fast.table.size(), stepwise.table.size());
  EXPECT_TRUE(fast.table == stepwise.table) << "first difference at byte "
                                            << std::mismatch(fast.table.begin(), fast.table.end(),
                                                             stepwise.table.begin(), stepwise.table.end())
                                                       .first -
                                                   fast.table.begin();
  EXPECT_EQ(uint8_t(fast.table[31]), uint8_t(stepwise.table[31]));  // the write counter
  EXPECT_EQ(fast.recno, stepwise.recno);
  EXPECT_EQ(fast.eof, stepwise.eof);
  EXPECT_EQ(fast.report_codes, stepwise.report_codes);
}

// Row counts 0, 1, 2 and around 64 and 128 put the counter's four writes a
// row near 255, where its pending count wraps to 2.
INSTANTIATE_TEST_SUITE_P(
    RandomInputs, LineTableLoadTest,
    ::testing::Values(
        //       name               seed lines len  bytes  loads counter missing other
        LoadCase{"EmptyInput",          1,    0, 10, false, 1, 1, false, false},
        LoadCase{"OneLine",             2,    1, 40, false, 1, 1, false, false},
        LoadCase{"TwoLines",            3,    2, 40, false, 1, 1, false, false},
        LoadCase{"CounterNearWrap",     4,   63, 80, false, 1, 1, false, false},
        LoadCase{"CounterWraps",        5,   64, 80, false, 1, 1, false, false},
        LoadCase{"CounterWrapsTwice",   6,  130, 80, false, 1, 200, false, false},
        LoadCase{"PrintableMany",       7, 2000, 250, false, 1, 1, false, false},
        LoadCase{"AnyByte",             8, 1500, 300, true, 1, 1, false, false},
        LoadCase{"LinesBeyondTheBuffer", 9,  40, 3000, true, 1, 77, false, false},
        LoadCase{"HighCounter",        10,   37, 120, true, 1, 255, false, false},
        LoadCase{"LoadedAgainOverRows", 11, 300, 220, true, 2, 1, false, false},
        LoadCase{"OneLineLoadedAgain", 12,    1, 20, false, 3, 9, false, false},
        LoadCase{"MissingInput",       13,    0, 0, false, 1, 1, true, false},
        LoadCase{"OtherLayout",        14,  200, 260, true, 1, 1, false, true}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

}  // namespace
