// A table reads its rows in place in the file's window, writes an appended
// row once (when the program leaves it) and does not write a row back that
// the file already holds as it stands. What the program sees must not
// change: every read gives the row's bytes, and the file, write counter
// included, is what the literal sequence gives, where every append writes a
// blank row at once and every changed row is written back when left. The
// model below is that literal sequence; random operations over a table
// larger than one window are run on both.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "table_fixture.h"

namespace {

using std::string;
using tabletest::slurp;
using tabletest::u32;

class RecordWriteTest : public tabletest::TableDirTest {};

// k C 9, t C 300, n N 8.2: 318 bytes a row, so that a few thousand rows
// span several file windows and rows lie across window ends.
const std::vector<rt::FieldDef> kLayout = {{"k", 'C', 9, 0}, {"t", 'C', 300, 0}, {"n", 'N', 8, 2}};
constexpr size_t kRecordLength = 1 + 9 + 300 + 8;
constexpr size_t kOffsets[] = {1, 10, 310};
constexpr size_t kWidths[] = {9, 300, 8};

// Every append written at once, every changed row written back when left.
struct LiteralTable {
  std::vector<string> rows;  // the file's rows
  string record = string(kRecordLength, ' ');
  uint32_t recno = 1;
  bool eof = true;
  bool dirty = false;
  int pending = 0;
  bool written = false;

  void count() {
    pending = pending == 255 ? 2 : pending + 1;
    written = true;
  }
  void flush() {
    if (!dirty || eof) return;
    dirty = false;
    rows[recno - 1] = record;
    count();
  }
  void go_to(uint32_t r) {
    if (!eof && r == recno) return;
    flush();
    if (r < 1 || r > rows.size()) {
      eof = true;
      recno = uint32_t(rows.size()) + 1;
      record.assign(kRecordLength, ' ');
      return;
    }
    eof = false;
    recno = r;
    record = rows[r - 1];
  }
  void append() {
    flush();
    rows.emplace_back(kRecordLength, ' ');
    recno = uint32_t(rows.size());
    eof = false;
    record = rows.back();
    count();
  }
  void put(int field, const string& value) {
    if (eof) return;
    string cell = value.substr(0, kWidths[field]);
    cell.resize(kWidths[field], ' ');
    record.replace(kOffsets[field], kWidths[field], cell);
    dirty = true;
  }
  void mark_deleted() {
    if (eof) return;
    record[0] = '*';
    dirty = false;
    rows[recno - 1] = record;
    count();
  }
  string raw(int field) const { return record.substr(kOffsets[field], kWidths[field]); }
};

string number_text(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%8.2f", v);
  return text;
}

// A value for a field: often the one the row holds already (a sweep storing
// back what it read), sometimes blank or another text.
string next_value(std::mt19937& rng, int field, const string& stored) {
  switch (rng() % 4) {
    case 0: return stored;
    case 1: return "";
    default: {
      string s(rng() % (kWidths[field] + 1), ' ');
      for (char& c : s) c = char('a' + rng() % 26);
      return s;
    }
  }
}

TEST_F(RecordWriteTest, RandomOperationsLeaveTheBytesOfTheLiteralSequence) {
  for (uint32_t seed : {1u, 14u, 2026u}) {
    SCOPED_TRACE(seed);
    const string name = "t" + std::to_string(seed);
    rt::Table t;
    t.create(name, kLayout);
    LiteralTable m;
    uint8_t on_disk = 1;
    std::mt19937 rng(seed);
    for (int session = 0; session < 3; ++session) {
      if (session > 0) {
        t.open(name);
        m.pending = 0;
        m.written = false;
        m.eof = true;
        m.go_to(1);
      }
      for (int step = 0; step < 6000; ++step) {
        const uint32_t count = uint32_t(m.rows.size());
        switch (rng() % 12) {
          case 0:
          case 1:
            t.append();
            m.append();
            break;
          case 2: {
            uint32_t r = uint32_t(rng() % (count + 2));  // 0 and past the end too
            t.go_to(r);
            m.go_to(r);
            break;
          }
          case 3:
          case 4:
          case 5:
            t.skip();
            if (!m.eof) m.go_to(m.recno + 1);
            break;
          case 6:
            t.go_top();
            m.go_to(1);
            break;
          case 7:
          case 8:
          case 9: {
            int field = int(rng() % 2);
            string v = next_value(rng, field, m.raw(field));
            t.put_text(field, v);
            m.put(field, v);
            break;
          }
          case 10: {
            double v = rng() % 3 == 0 ? t.number(2) : double(rng() % 100000) / 100;
            t.put_number(2, v);
            m.put(2, number_text(v));
            break;
          }
          default:
            if (rng() % 8 == 0) {
              t.mark_deleted();
              m.mark_deleted();
            }
        }
        ASSERT_EQ(t.eof(), m.eof) << "step " << step;
        ASSERT_EQ(t.recno(), m.recno) << "step " << step;
        ASSERT_EQ(t.deleted(), !m.eof && m.record[0] == '*') << "step " << step;
        for (int f = 0; f < 3; ++f) {
          ASSERT_EQ(string(t.raw(f)), m.raw(f)) << "step " << step << " field " << f;
        }
      }
      t.close();
      m.flush();
      if (m.written) on_disk = rt::Table::commit_counter(on_disk, uint8_t(m.pending));

      const string file = slurp(name + ".dbf");
      const size_t header = 32 * 3 + 33;
      ASSERT_EQ(file.size(), header + m.rows.size() * kRecordLength);
      EXPECT_EQ(u32(file, 4), m.rows.size());
      EXPECT_EQ(int(uint8_t(file[31])), int(on_disk));
      for (size_t r = 0; r < m.rows.size(); ++r) {
        ASSERT_EQ(file.substr(header + r * kRecordLength, kRecordLength), m.rows[r]) << "row " << r + 1;
      }
    }
  }
  EXPECT_TRUE(codes().empty());
}

// Reading a row in place must not outlive what the program does next with
// the same table: an index build reads every row through the window, and
// when the index's first entry is the row the table stands on, the table
// stays there and must read that row, not what the window holds now.
TEST_F(RecordWriteTest, CurrentRowReadsTheSameAfterIndexBuildAndPack) {
  rt::Table t;
  t.create("w", kLayout);
  for (int i = 0; i < 4000; ++i) {  // 1.3 MB: more than one window
    t.append();
    t.put_text(0, i == 0 ? string("a") : "k" + std::to_string(4000 - i));
    if (i % 7 == 1) t.mark_deleted();
  }
  t.go_to(1);  // "a", first in the index's order; the build ends at the last row
  t.create_index("w", "k");
  EXPECT_EQ(t.recno(), 1u);
  EXPECT_EQ(string(t.raw(0)), "a        ");
  t.clear_indexes();
  t.pack();
  EXPECT_EQ(t.reccount(), 4000u - 572u);
  EXPECT_EQ(string(t.raw(0)), "a        ");
  t.go_to(2);
  EXPECT_EQ(string(t.raw(0)), "k3998    ");  // row 2 was deleted
  t.go_to(t.reccount());
  EXPECT_EQ(string(t.raw(0)), "k1       ");
  EXPECT_TRUE(codes().empty());
}

}  // namespace
