// The text import reads its lines without copying the ones that lie whole in
// its buffer, and can take rows its caller builds, appended in batches. Both
// are checked against a byte-by-byte model of the line rules and against
// each other, on random inputs larger than the buffer.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "table_fixture.h"

namespace {

using std::string;
using tabletest::line_layout;
using tabletest::slurp;
using tabletest::slurp_head;
using tabletest::spit;

// The line table's layout: 214-byte records, so a read takes at most
// 214 + 2 * 2 + 1023 bytes.
constexpr size_t kMaxRead = 1241;
constexpr size_t kFieldBytes = 213;

// The lines as the import's rules cut them: up to an LF, at most kMaxRead
// bytes, then CR, LF and byte 26 removed from the end.
std::vector<string> model_lines(const string& text) {
  std::vector<string> out;
  size_t i = 0;
  while (i < text.size()) {
    string line;
    while (i < text.size() && line.size() < kMaxRead) {
      char c = text[i++];
      line += c;
      if (c == '\n') break;
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == 0x1A)) line.pop_back();
    out.push_back(line);
  }
  return out;
}

struct ImportCase {
  const char* name;
  uint32_t seed;
  size_t bytes;       // about this much text
  int max_line;       // longest line drawn
  bool any_byte;      // bytes 0 to 255; else printable with CR LF ends
};

void PrintTo(const ImportCase& c, std::ostream* os) { *os << c.name; }

string random_text(const ImportCase& c) {
  std::mt19937 rng(c.seed);
  string text;
  while (text.size() < c.bytes) {
    int len = int(rng() % uint32_t(c.max_line + 1));
    for (int k = 0; k < len; ++k) text += c.any_byte ? char(rng() % 256) : char(' ' + rng() % 95);
    static const char* const kEnds[] = {"\r\n", "\n", "\r\r\n", "\x1a\r\n", ""};
    text += c.any_byte ? kEnds[rng() % std::size(kEnds)] : "\r\n";
  }
  return text;
}

class SdfImportTest : public tabletest::TableDirTest {
 protected:
  // Imports text both ways: the same file bytes, and rows as the model
  // cuts the lines.
  void check(const string& text);

  // The table's bytes once closed, after importing in.txt.
  string imported(bool built_rows) {
    {
      rt::Table t;
      t.create("data", line_layout());
    }
    rt::Runtime rt;
    rt.use("data");
    if (built_rows) {
      rt.append_sdf_rows("in.txt", [](std::string_view line, char* fields) {
        std::string_view cut = line.substr(0, kFieldBytes);
        std::copy(cut.begin(), cut.end(), fields);
      });
    } else {
      rt.append_sdf("in.txt");
    }
    rt.close_all();
    return slurp("data.dbf");
  }
};

class SdfRandomImportTest : public SdfImportTest, public ::testing::WithParamInterface<ImportCase> {};

TEST_P(SdfRandomImportTest, RowsFollowTheLineRulesEitherWay) { check(random_text(GetParam())); }

// A line without an LF that starts just before the end of the import's
// 1 MiB buffer must be read on into the next buffer, up to the read limit.
TEST_F(SdfImportTest, LineAcrossTheBufferEnd) {
  constexpr size_t kBuffer = 1 << 20;
  for (size_t before_end : {kMaxRead - 2, kMaxRead - 1, kMaxRead, kMaxRead + 1}) {
    SCOPED_TRACE("line starts " + std::to_string(before_end) + " bytes before the end");
    string text(kBuffer - before_end - 2, 'a');
    text += "\r\n";
    for (int i = 0; i < 3000; ++i) text += char('A' + i % 26);  // where a piece starts shows
    text += "\r\nend\r\n";
    check(text);
  }
}
void SdfImportTest::check(const string& text) {
  spit("in.txt", text);
  const string by_fields = imported(false);
  const string by_rows = imported(true);
  EXPECT_TRUE(by_rows == by_fields) << "sizes " << by_rows.size() << " and " << by_fields.size();
  EXPECT_TRUE(codes().empty());

  const std::vector<string> lines = model_lines(text);
  ASSERT_EQ(by_fields.size(), 97 + 214 * lines.size());
  for (size_t k = 0; k < lines.size(); ++k) {
    string want = " " + lines[k].substr(0, kFieldBytes);
    want.resize(214, ' ');
    ASSERT_EQ(by_fields.substr(97 + 214 * k, 214), want) << "row " << k + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(
    RandomTexts, SdfRandomImportTest,
    ::testing::Values(ImportCase{"ShortPrintable", 1, 5000, 120, false},
                      ImportCase{"BeyondTheBuffer", 2, 2600000, 400, false},
                      ImportCase{"AnyByteBeyondTheBuffer", 3, 2300000, 3000, true},
                      ImportCase{"LongLinesOnly", 4, 40000, 5000, true}),
    [](const ::testing::TestParamInfo<ImportCase>& info) { return string(info.param.name); });

class SdfLimitTest : public tabletest::TableDirTest {};

// One row below the limit in a sparse file: both forms fill the last row
// with the first line and refuse the next with one report.
TEST_F(SdfLimitTest, BuiltRowsStopAtTheRecordLimitAsTheImportDoes) {
  const uint64_t hlen = 65, rlen = 60001;
  const uint64_t limit = (2147483647ull - 2057 - hlen) / rlen;
  // More lines than one batch of built rows holds: the refusal must end
  // the import, not only the batch.
  string lines;
  for (int i = 1; i <= 40; ++i) lines += "line" + std::to_string(i) + "\n";
  spit("in.txt", lines);
  for (bool built_rows : {false, true}) {
    SCOPED_TRACE(built_rows ? "built rows" : "fields");
    reports_.clear();
    {
      rt::Table t;
      t.create("big", {{"c", 'C', 60000, 0}});
    }
    string head = slurp_head("big.dbf", hlen);
    head[4] = char((limit - 1) & 0xFF);
    head[5] = char(((limit - 1) >> 8) & 0xFF);
    spit("big.dbf", head);
    ASSERT_EQ(::truncate("big.dbf", off_t(hlen + (limit - 1) * rlen)), 0);
    rt::Runtime rt;
    rt.use("big");
    if (built_rows) {
      rt.append_sdf_rows("in.txt", [](std::string_view line, char* fields) {
        std::copy(line.begin(), line.end(), fields);
      });
    } else {
      rt.append_sdf("in.txt");
    }
    EXPECT_EQ(rt.cur().reccount(), limit);
    EXPECT_EQ(codes(), std::vector<int>{rt::kErrRecordLimit});
    EXPECT_TRUE(rt.cur().eof());
    rt.cur().go_to(uint32_t(limit));
    EXPECT_EQ(rt.cur().text("c").substr(0, 6), "line1 ");
    rt.close_all();
    EXPECT_EQ(std::filesystem::file_size("big.dbf"), hlen + limit * rlen);
    std::filesystem::remove("big.dbf");
  }
}

}  // namespace
