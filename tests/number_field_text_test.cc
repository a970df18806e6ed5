// A numeric field without decimals stores whole numbers without the general
// formatting of a double; its bytes must stay those of "%*.0f" for every
// value, width and sign, the overflow included.
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "table_fixture.h"

namespace {

using tabletest::TableDirTest;

class NumberFieldTextTest : public TableDirTest {};

// The stored bytes as the general formatting makes them; blanks and an
// overflow report when the text does not fit.
struct Expected {
  std::string bytes;
  bool overflow;
};
Expected formatted(double value, int width) {
  double rounded = std::round(value);
  if (rounded == 0) rounded = 0;
  char text[400];
  int len = std::snprintf(text, sizeof text, "%*.0f", width, rounded);
  if (len > width) return {std::string(size_t(width), ' '), true};
  return {std::string(text, size_t(len)), false};
}

TEST_F(NumberFieldTextTest, WholeNumbersStoredAsTheGeneralFormatStoresThem) {
  const std::vector<int> widths = {1, 2, 3, 4, 5, 6, 10, 16, 18, 20};
  std::vector<rt::FieldDef> fields;
  for (int w : widths) fields.push_back({"n" + std::to_string(w), 'N', w, 0});
  rt::Table t;
  t.create("nums", fields);
  t.append();

  std::vector<double> values = {0, -0.0, 0.4, -0.4, 0.5, -0.5, 1.5, -2.5, 9, 10, -9, -10, 99999, 100000,
                                -99999, 999999999999999.0, -999999999999999.0, 1e15, -1e15, 1e16, 123456789.49};
  std::mt19937_64 rng(14);
  for (int i = 0; i < 2000; ++i) {
    double magnitude = std::pow(10.0, double(rng() % 17));
    double v = std::floor(double(rng() % 1000000007) / 1000000007.0 * magnitude);
    if (rng() % 3 == 0) v += 0.5;
    if (rng() % 2 == 0) v = -v;
    values.push_back(v);
  }

  for (double v : values) {
    for (size_t f = 0; f < widths.size(); ++f) {
      SCOPED_TRACE("value " + std::to_string(v) + " width " + std::to_string(widths[f]));
      reports_.clear();
      t.put_number(int(f), v);
      Expected want = formatted(v, widths[f]);
      EXPECT_EQ(std::string(t.raw(int(f))), want.bytes);
      EXPECT_EQ(codes(), want.overflow ? std::vector<int>{rt::kErrOverflow} : std::vector<int>{});
    }
  }
}

// put_whole against put_number on the same whole values: the same bytes and
// the same reports, in fields with and without decimals, wider than the
// digits it formats itself, of another type, and at the end of the table.
TEST_F(NumberFieldTextTest, WholeValuesPutAsPutNumberPutsThem) {
  const std::vector<rt::FieldDef> fields = {{"n1", 'N', 1, 0}, {"n4", 'N', 4, 0}, {"n10", 'N', 10, 0},
                                            {"n40", 'N', 40, 0}, {"d", 'N', 8, 2}, {"c", 'C', 6, 0}};
  rt::Table whole, number;
  whole.create("whole", fields);
  number.create("number", fields);
  std::vector<long long> values = {0, 1, -1, 9, 10, -9, 9999, 10000, -999, -1000, 999999999999999LL,
                                   1000000000000000LL, -1000000000000001LL, 123456789012345678LL};
  std::mt19937_64 rng(3);
  for (int i = 0; i < 500; ++i) values.push_back((long long)(rng() % 100000000000ULL) * (rng() % 2 ? 1 : -1));
  for (bool at_end : {false, true}) {
    whole.append();
    number.append();
    if (at_end) {
      whole.skip();
      number.skip();
    }
    for (long long v : values) {
      for (size_t f = 0; f < fields.size(); ++f) {
        SCOPED_TRACE("value " + std::to_string(v) + " field " + fields[f].name);
        reports_.clear();
        whole.put_whole(int(f), v);
        std::vector<int> whole_codes = codes();
        reports_.clear();
        number.put_number(int(f), double(v));
        EXPECT_EQ(whole_codes, codes());
        EXPECT_EQ(whole.raw(int(f)), number.raw(int(f)));
      }
    }
  }
  whole.close();
  number.close();
  EXPECT_EQ(tabletest::slurp("whole.dbf").substr(32), tabletest::slurp("number.dbf").substr(32));
  EXPECT_EQ(tabletest::slurp("whole.dbf")[31], tabletest::slurp("number.dbf")[31]);
}

}  // namespace
