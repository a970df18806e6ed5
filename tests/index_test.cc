// Indexes: key order, seek, skip in index order, the upper() key, the
// rebuild at a pack, and the index file.
#include "runtime/index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "runtime/error.h"
#include "runtime/sysfile.h"
#include "runtime/table.h"
#include "runtime/text.h"
#include "table_fixture.h"

namespace {

using namespace tabletest;
using std::string;

class IndexTest : public TableDirTest {
 protected:
  // A table of (key, row tag) rows; `au` is 12 wide like a short author field.
  void make(const std::vector<string>& keys) {
    t_.create("au", {{"nr", 'C', 8, 0}, {"au", 'C', 12, 0}, {"aunr", 'N', 4, 0}});
    int i = 0;
    for (const string& k : keys) {
      t_.append();
      t_.put("au", k);
      t_.put("aunr", double(++i));
    }
  }
  // Row numbers in the controlling order from the current position.
  std::vector<uint32_t> order_from_here() {
    std::vector<uint32_t> out;
    for (; !t_.eof(); t_.skip()) out.push_back(t_.recno());
    return out;
  }
  std::vector<uint32_t> order() {
    t_.go_top();
    return order_from_here();
  }
  rt::Table t_;
};

using Rows = std::vector<uint32_t>;

TEST_F(IndexTest, AscendingUnsignedBytesEqualKeysInRowOrder) {
  make({"b", "a", "\xE9t", "b", "A", "a", "Z"});
  t_.create_index("au", "au");
  EXPECT_EQ(order(), (Rows{5, 7, 2, 6, 1, 4, 3}));
  EXPECT_TRUE(reports_.empty());
}

TEST_F(IndexTest, ShorterKeySortsAsIfPaddedWithBlanks) {
  // "HISTORY" padded with blanks sorts before "HISTORY & ..." and
  // "HISTORY OF ...", whose next byte after the common part is a blank too.
  make({"HISTORY OF S", "HISTORYX", "HISTORY", "HISTORY & P", "HIST\tTAB", "HIST"});
  t_.create_index("au", "au");
  // "HIST\t..." sorts before "HIST" since the tab is below the blank.
  EXPECT_EQ(order(), (Rows{5, 6, 3, 4, 1, 2}));
  t_.seek("HISTORY");
  EXPECT_TRUE(t_.found());
  EXPECT_EQ(t_.recno(), 3u);
  t_.seek("HISTORY ");
  EXPECT_EQ(t_.recno(), 3u);
  t_.seek("HISTORY O");
  EXPECT_EQ(t_.recno(), 1u);
  t_.seek("HIST");
  EXPECT_EQ(t_.recno(), 5u);
  t_.seek("HIST ");
  EXPECT_EQ(t_.recno(), 6u);
}

TEST_F(IndexTest, SeekOnPrefixesFindsTheFirstEntryInIndexOrder) {
  make({"Smith, John", "Jones, K", "Smith, J", "Smith, J", "Smithers"});
  t_.create_index("au8", "au");
  struct {
    string text;
    bool found;
    uint32_t recno;
  } cases[] = {
      {"Smith, J", true, 3},      // equal keys: the lower row number first
      {"Smith, Jo", true, 1},     // a prefix of a longer key
      {"Smith", true, 3},         // the first of all that begin with it
      {"Smithers", true, 5},
      {"", true, 2},              // an empty text matches the first entry
      {"Jones, K", true, 2},
      {"Jones, K    ", true, 2},  // trailing blanks match the key's padding
      {"Jones, K    xyz", true, 2},  // compared over the key's width only
      {"Jones, KA", false, 6},
      {"A", false, 6},            // before every key
      {"zzz", false, 6},          // after every key: the end
      {"smith", false, 6},        // case-sensitive
  };
  for (const auto& c : cases) {
    t_.seek(c.text);
    EXPECT_EQ(t_.found(), c.found) << "'" << c.text << "'";
    EXPECT_EQ(t_.recno(), c.recno) << "'" << c.text << "'";
    EXPECT_EQ(t_.eof(), !c.found) << "'" << c.text << "'";
    if (!c.found) {
      EXPECT_EQ(t_.text("au"), string(12, ' '));
    }
  }
}

TEST_F(IndexTest, SkipFollowsTheOrderFromTheSoughtEntryToTheEnd) {
  make({"c", "a", "b", "a", "d"});
  t_.create_index("au", "au");
  t_.seek("b");
  EXPECT_EQ(order_from_here(), (Rows{3, 1, 5}));
  EXPECT_TRUE(t_.eof());
  t_.skip();
  EXPECT_TRUE(t_.eof());
  EXPECT_EQ(t_.recno(), 6u);
}

TEST_F(IndexTest, GoToARememberedRowContinuesTheIndexOrder) {
  make({"c", "a", "b", "a", "d"});
  t_.create_index("au", "au");
  t_.go_to(4);  // second "a"
  EXPECT_EQ(order_from_here(), (Rows{4, 3, 1, 5}));
  const uint32_t end = t_.recno();
  t_.go_to(end);  // a position remembered at the end
  EXPECT_TRUE(t_.eof());
  t_.skip();
  EXPECT_TRUE(t_.eof());
}

TEST_F(IndexTest, GoToFindsEveryRowAmongEqualKeysAndAfterAKeyChange) {
  std::vector<string> keys;
  for (int i = 0; i < 300; ++i) keys.push_back(i % 3 == 0 ? "Smith, J" : i % 3 == 1 ? "SMITH, J" : "doe");
  make(keys);
  t_.create_index("au9", "upper(au)");
  const Rows all = order();
  for (size_t slot = 0; slot < all.size(); slot += 7) {
    t_.go_to(all[slot]);
    EXPECT_EQ(order_from_here(), Rows(all.begin() + long(slot), all.end())) << "from slot " << slot;
  }
  // A row whose key changed after the build is still found at its old slot.
  t_.go_to(all[5]);
  t_.put("au", "zzz");
  t_.go_to(all[10]);
  t_.go_to(all[5]);
  EXPECT_EQ(order_from_here(), Rows(all.begin() + 5, all.end()));
}

TEST_F(IndexTest, NewIndexIsTheOnlyOrderAndStandsOnItsFirstEntry) {
  make({"b", "c", "a"});
  t_.go_to(2);
  t_.create_index("au", "au");
  EXPECT_EQ(t_.recno(), 3u);
  EXPECT_EQ(order(), (Rows{3, 1, 2}));
  t_.create_index("nr", "aunr");  // replaces the first
  EXPECT_EQ(order(), (Rows{1, 2, 3}));
  t_.create_index("au", "au");
  t_.clear_indexes();  // row order again
  EXPECT_EQ(order(), (Rows{1, 2, 3}));
  t_.seek("a");
  EXPECT_EQ(codes().size(), 1u);  // a seek without an index reports
}

TEST_F(IndexTest, UpperKeyComparesInCapitalsAndLeavesTheFieldAsStored) {
  make({"Smith, Jane", "SMITH, JA", "smith, jo", "Smith, JA"});
  t_.create_index("au9", "upper(au)");
  EXPECT_EQ(order(), (Rows{2, 4, 1, 3}));
  t_.seek("SMITH, JA");
  EXPECT_TRUE(t_.found());
  EXPECT_EQ(t_.recno(), 2u);
  EXPECT_EQ(t_.text("au"), "SMITH, JA   ");
  // The scan that follows compares the stored text exactly.
  std::vector<uint32_t> exact;
  for (; !t_.eof() && rt::prefix_equal(rt::upper(t_.text("au")), "SMITH, JA"); t_.skip()) {
    if (rt::trim(t_.text("au")) == "SMITH, JA") exact.push_back(t_.recno());
  }
  EXPECT_EQ(exact, (Rows{2}));
  t_.seek("smith");
  EXPECT_FALSE(t_.found());
  t_.create_index("au9", " UPPER( au ) ");
  EXPECT_EQ(order(), (Rows{2, 4, 1, 3}));
  EXPECT_TRUE(reports_.empty());
}

TEST_F(IndexTest, IndexOverAnEmptyTableStandsAtTheEnd) {
  make({});
  t_.create_index("nr", "nr");
  EXPECT_TRUE(t_.eof());
  t_.seek("n1");
  EXPECT_FALSE(t_.found());
  EXPECT_TRUE(t_.eof());
  EXPECT_TRUE(fs::exists("nr.idx"));
}

TEST_F(IndexTest, IndexFileIsWrittenBesideTheTableAndReplaced) {
  make({"b", "a"});
  t_.create_index("au", "au");
  ASSERT_TRUE(fs::exists("au.idx"));
  const auto first = fs::file_size("au.idx");
  t_.append();
  t_.put("au", "a much longer");
  t_.create_index("au", "au");
  EXPECT_GT(fs::file_size("au.idx"), first);
}

TEST_F(IndexTest, IndexFileGoesBesideATableInAnotherDirectory) {
  fs::create_directory("sub");
  rt::Table t;
  t.create("sub/af", {{"au", 'C', 5, 0}});
  t.append();
  t.create_index("au8", "au");
  EXPECT_TRUE(fs::exists("sub/au8.idx"));
  EXPECT_FALSE(fs::exists("au8.idx"));
}

TEST_F(IndexTest, UnknownKeyReportsAndKeepsTheOldOrder) {
  make({"b", "a"});
  t_.create_index("au", "au");
  t_.create_index("x", "nosuch");
  EXPECT_EQ(codes().size(), 1u);
  EXPECT_FALSE(fs::exists("x.idx"));
  EXPECT_EQ(order(), (Rows{2, 1}));
}

TEST_F(IndexTest, IndexSeesTheCurrentRowsPendingChange) {
  make({"b", "c"});
  t_.put("au", "a");  // row 2, not yet written back
  t_.create_index("au", "au");
  EXPECT_EQ(order(), (Rows{2, 1}));
}

TEST_F(IndexTest, PackRebuildsTheOpenIndexOverTheRemainingRows) {
  make({"n2", "n1", "n2", "n1", "n3"});
  for (uint32_t r = 1; r <= 5; ++r) {
    t_.go_to(r);
    t_.put("nr", t_.text("au").substr(0, 8));
  }
  t_.create_index("nr", "nr");
  // Delete the second row of each key, walking in index order.
  t_.go_top();
  while (!t_.eof()) {
    string key = t_.text("nr");
    t_.skip();
    uint32_t remembered = t_.recno();
    while (!t_.eof() && t_.text("nr") == key) {
      t_.mark_deleted();
      t_.skip();
    }
    t_.go_to(remembered);
  }
  t_.pack();
  ASSERT_EQ(t_.reccount(), 3u);
  EXPECT_EQ(t_.recno(), 2u);  // the first entry: n1, now row 2
  std::vector<string> seen;
  for (t_.go_top(); !t_.eof(); t_.skip()) {
    seen.push_back(rt::trim(t_.text("nr")) + "/" + std::to_string(int(t_.number("aunr"))));
  }
  EXPECT_EQ(seen, (std::vector<string>{"n1/2", "n2/1", "n3/5"}));
  t_.seek("n3");
  EXPECT_TRUE(t_.found());
  EXPECT_EQ(t_.recno(), 3u);
  t_.clear_indexes();
  EXPECT_EQ(order(), (Rows{1, 2, 3}));  // the pack kept the rows' order
}

TEST_F(IndexTest, CountingThroughSeeksWritesEachLeftRowOnce) {
  // The category count: seek, add one to a non-key field, seek again.
  t_.create("wc10", {{"sc", 'C', 60, 0}, {"number", 'N', 6, 0}});
  for (const char* h : {"ACOUSTICS", "HISTORY", "HISTORY & PHILOSOPHY OF SCIENCE",
                        "PSYCHIATRY", "PSYCHOLOGY", "PSYCHOLOGY, APPLIED"}) {
    t_.append();
    t_.put("sc", h);
  }
  t_.create_index("sc", "sc");
  t_.close();
  string bytes = slurp("wc10.dbf");
  bytes[31] = 1;
  spit("wc10.dbf", bytes);
  t_.open("wc10");
  t_.create_index("sc", "sc");
  for (const char* w : {"HISTORY", "HISTORY", "PSYCH", "PSYCHOLOGY", "", "MATHEMATICS"}) {
    t_.seek(w);
    if (t_.found()) t_.put("number", t_.number("number") + 1);
  }
  t_.clear_indexes();
  std::vector<int> counts;
  for (t_.go_top(); !t_.eof(); t_.skip()) counts.push_back(int(t_.number("number")));
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 0, 1, 1, 0}));
  t_.close();
  // Write-backs: HISTORY once (the second seek lands on the current row and
  // does not leave it), PSYCHIATRY, PSYCHOLOGY, and ACOUSTICS when the last
  // seek fails.
  EXPECT_EQ(byte_at(slurp("wc10.dbf"), 31), 1 + 4);
}

}  // namespace

namespace {

// Large indexes are sorted in runs and merged; with tiny runs a small table
// takes that road. The order and every seek must match a plain model.
TEST_F(IndexTest, RunsMergedAsOneOrder) {
  struct RunSize {
    size_t previous = rt::Index::set_run_bytes(40);  // two or three entries a run
    ~RunSize() { rt::Index::set_run_bytes(previous); }
  } small_runs;
  std::vector<string> keys;
  uint32_t seed = 7;
  for (int i = 0; i < 500; ++i) {
    seed = seed * 1103515245u + 12345u;
    const char* pool[] = {"b", "a", "ab", "a b", "\xE9", "B", "", "ab\t", "zz", "a"};
    keys.push_back(pool[(seed >> 16) % 10]);
  }
  make(keys);
  t_.create_index("au", "upper(au)");
  ASSERT_TRUE(reports_.empty());

  std::vector<uint32_t> want(keys.size());
  for (uint32_t i = 0; i < want.size(); ++i) want[i] = i + 1;
  auto padded = [&](uint32_t r) {
    string k = rt::upper(keys[r - 1]);
    return k + string(12 - k.size(), ' ');
  };
  std::stable_sort(want.begin(), want.end(), [&](uint32_t a, uint32_t b) { return padded(a) < padded(b); });
  EXPECT_EQ(order(), want);

  for (const string& sought : std::vector<string>{"A", "AB", "A B", "B", "ZZ", "\xC9", "", "AB\t", "C", "A  "}) {
    t_.seek(sought);
    auto it = std::find_if(want.begin(), want.end(), [&](uint32_t r) { return padded(r).compare(0, sought.size(), sought) == 0; });
    if (it == want.end()) {
      EXPECT_FALSE(t_.found()) << sought;
      EXPECT_TRUE(t_.eof()) << sought;
    } else {
      EXPECT_TRUE(t_.found()) << sought;
      EXPECT_EQ(t_.recno(), *it) << sought;
    }
  }
  t_.close();
  // Nothing of the runs is left beside the index.
  for (const auto& e : fs::directory_iterator(".")) {
    EXPECT_EQ(e.path().string().find(".run"), string::npos) << e.path();
  }
}

// Searches narrowed through the samples kept in memory (one entry in 32):
// around the sample boundaries and over both roads of the build, every seek
// finds the entry a plain scan of the order finds, and a return to any row
// stands on its own slot (the next skip reaches the entry after it).
TEST_F(IndexTest, SearchesAgreeWithTheOrderAcrossSampleBoundaries) {
  const char* pool[] = {"b", "a", "ab", "a b", "\xE9", "B", "", "ab\t", "zz", "a", "ab", "ab"};
  for (size_t run_bytes : {size_t(16) << 20, size_t(200)}) {
    const size_t previous = rt::Index::set_run_bytes(run_bytes);
    for (int rows : {31, 32, 33, 64, 65, 700, 100}) {
      std::vector<string> keys;
      uint32_t seed = uint32_t(rows);
      for (int i = 0; i < rows; ++i) {
        seed = seed * 1103515245u + 12345u;
        // With 100 rows, keys that change exactly at the samples.
        keys.push_back(rows == 100 ? string(1, char('a' + i / 32)) : pool[(seed >> 16) % 12]);
      }
      t_.close();
      make(keys);
      t_.create_index("au", "au");
      const Rows all = order();
      auto key = [&](uint32_t r) { return keys[r - 1] + string(12 - keys[r - 1].size(), ' '); };
      for (const string sought : {"a", "ab", "a b", "b", "zz", "\xE9", "", "ab\t", "c", "d", "a  ", "A", "ab "}) {
        t_.seek(sought);
        auto it = std::find_if(all.begin(), all.end(),
                               [&](uint32_t r) { return key(r).compare(0, sought.size(), sought) == 0; });
        EXPECT_EQ(t_.found(), it != all.end()) << rows << " rows, '" << sought << "'";
        if (it != all.end()) {
          EXPECT_EQ(t_.recno(), *it) << rows << " rows, '" << sought << "'";
        }
      }
      for (size_t slot = 0; slot < all.size(); ++slot) {
        t_.go_to(all[slot]);
        t_.skip();
        EXPECT_EQ(t_.recno(), slot + 1 < all.size() ? all[slot + 1] : uint32_t(rows + 1))
            << rows << " rows, slot " << slot;
      }
    }
    rt::Index::set_run_bytes(previous);
  }
  EXPECT_TRUE(reports_.empty());
}

// Wide keys that share long beginnings and part at every byte position
// around the first 8 and 16 bytes and at the last one, with bytes above
// 0x7F and below the blank: the order is the plain stable sort of the
// padded keys, in memory and through merged runs alike.
TEST_F(IndexTest, WideKeysPartingAtAnyByteSortAsTheirBytes) {
  constexpr size_t kWidth = 40;
  const string stem = "SMITHSONIAN-WEATHERBY, JONATHAN Q";
  const char bytes[] = {' ', '\t', 'A', 'a', '\x7F', '\x80', '\xE9', '\xFF'};
  for (size_t run_bytes : {size_t(16) << 20, size_t(500)}) {
    const size_t previous = rt::Index::set_run_bytes(run_bytes);
    std::vector<string> keys;
    uint32_t seed = 11;
    for (int i = 0; i < 600; ++i) {
      seed = seed * 1103515245u + 12345u;
      const size_t at = std::vector<size_t>{0, 6, 7, 8, 9, 15, 16, 17, 30, kWidth - 1}[(seed >> 8) % 10];
      string k = stem.substr(0, std::min(at, stem.size()));
      k.resize(at, 'Q');
      k += bytes[(seed >> 16) % 8];
      if ((seed >> 20) % 2) k += stem.substr(0, kWidth - k.size());
      keys.push_back(k);
    }
    t_.close();
    t_.create("au", {{"au", 'C', int(kWidth), 0}});
    for (const string& k : keys) {
      t_.append();
      t_.put("au", k);
    }
    std::vector<string> stored;
    t_.for_each([&](rt::Table& t) { stored.emplace_back(t.raw(0)); });
    t_.create_index("au", "au");
    ASSERT_TRUE(reports_.empty());
    Rows want(keys.size());
    for (uint32_t i = 0; i < want.size(); ++i) want[i] = i + 1;
    auto padded = [&](uint32_t r) { return stored[r - 1]; };
    std::stable_sort(want.begin(), want.end(), [&](uint32_t a, uint32_t b) {
      const string x = padded(a), y = padded(b);
      return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(),
                                          [](char p, char q) { return (unsigned char)p < (unsigned char)q; });
    });
    EXPECT_EQ(order(), want) << "run bytes " << run_bytes;
    rt::Index::set_run_bytes(previous);
  }
}

// Two tables' indexes built at once, each on a thread of its own, leave
// what building them one after the other leaves: the index files, each
// table's order and current row, the rows each build showed its caller,
// and, when files fail, the same reports in the same order; after Abort
// nothing more is asked. Also with the entries sorted in spilled runs.
TEST_F(IndexTest, IndexesBuiltAtOnceLeaveWhatBuildsInTurnLeave) {
  using rt::sys::Op;
  struct Fault {
    const char* what;
    Op op;
    const char* file;  // the end of the base name of the file that fails
    int call;          // counted from 1, on that file; for a read, the read of
                       // a clean build's call-th read's offset (reads ahead go
                       // out side by side, in any order)
  };
  struct Outcome {
    string a_idx, b_idx;
    Rows a_order, b_order;
    uint32_t a_row = 0, b_row = 0;
    Rows a_seen, b_seen;
    std::vector<std::pair<int, string>> reports;  // code and detail
    bool aborted = false;
    bool operator==(const Outcome&) const = default;
  };
  const std::vector<Fault> faults = {
      {"none", Op::Open, "", 0},
      {"a's index cannot be made", Op::Create, "a.idx.new", 1},
      {"a read of b fails", Op::Read, "b.dbf", 3},
      {"b's index cannot be renamed", Op::Rename, "b.idx.new", 1},
      {"neither index can be made", Op::Create, ".idx.new", 1},
  };
  // Where a clean build in turn reads each file, read by read.
  std::map<string, std::vector<uint64_t>> read_offsets;
  auto run = [&](const string& dir, bool at_once, const Fault& fault, rt::Choice answer) {
    fs::create_directory(dir);
    Outcome out;
    uint32_t seed = 11;
    for (const char* name : {"a", "b"}) {
      rt::Table t;
      // Wide rows: the build sweeps a file of several windows.
      t.create(dir + "/" + name, {{"nr", 'C', 6, 0}, {"au", 'C', 20, 0}, {"rest", 'C', 250, 0}});
      for (int r = 0; r < 12000; ++r) {
        seed = seed * 1103515245u + 12345u;
        const char* pool[] = {"Smith, J", "SMITH, J", "Zhang, W", "", "smith, jo", "\xE9t\xE9", "A"};
        t.append();
        t.put("nr", std::to_string(r / 7));
        t.put("au", pool[(seed >> 16) % 7]);
      }
      t.close();
    }
    rt::Table a, b;
    a.open(dir + "/a");
    b.open(dir + "/b");
    std::map<string, int> calls;
    bool read_failed = false;
    if (fault.call == 0 && !at_once) read_offsets.clear();
    rt::sys::FaultHook previous = rt::sys::set_fault_hook([&](Op op, const string& path, size_t*) {
      const string base = fs::path(path).filename().string();
      if (op == Op::Read && fault.call == 0 && !at_once) read_offsets[base].push_back(rt::sys::fault_offset());
      if (op != fault.op || !base.ends_with(fault.file)) return 0;
      if (op != Op::Read) return ++calls[base] == fault.call ? EIO : 0;
      const std::vector<uint64_t>& clean = read_offsets[base];
      if (read_failed || size_t(fault.call) > clean.size() || rt::sys::fault_offset() != clean[size_t(fault.call) - 1]) return 0;
      read_failed = true;
      return EIO;
    });
    // A handler of its own: the run after an Abort is a new conversation.
    rt::ScopedReportHandler answering([&](const rt::Report& r) {
      string detail = r.detail;  // without the directory, which differs between the runs
      for (size_t at; (at = detail.find(dir + "/")) != string::npos;) detail.erase(at, dir.size() + 1);
      out.reports.emplace_back(r.code, detail);
      return answer;
    });
    auto saw = [](Rows& into) { return [&into](uint32_t recno, std::string_view) { into.push_back(recno); }; };
    try {
      if (at_once) {
        rt::Table::create_indexes({{&a, "a", "upper(au)", saw(out.a_seen)}, {&b, "b", "au", saw(out.b_seen)}});
      } else {
        a.create_index("a", "upper(au)", saw(out.a_seen));
        b.create_index("b", "au", saw(out.b_seen));
      }
    } catch (const rt::RunAborted&) {
      out.aborted = true;
    }
    if (!out.aborted) {
      out.a_row = a.recno();
      out.b_row = b.recno();
      for (a.go_top(); !a.eof(); a.skip()) out.a_order.push_back(a.recno());
      for (b.go_top(); !b.eof(); b.skip()) out.b_order.push_back(b.recno());
    }
    a.close();
    b.close();
    // Only now, with nothing read ahead any more.
    rt::sys::set_fault_hook(std::move(previous));
    if (!out.aborted) {
      out.a_idx = slurp(dir + "/a.idx");
      out.b_idx = slurp(dir + "/b.idx");
    }
    return out;
  };
  for (size_t run_bytes : {size_t(16) << 20, size_t(2000)}) {
    struct RunSize {
      size_t previous;
      ~RunSize() { rt::Index::set_run_bytes(previous); }
    } restore{rt::Index::set_run_bytes(run_bytes)};
    for (size_t f = 0; f < faults.size(); ++f) {
      const Fault& fault = faults[f];
      for (rt::Choice answer : {rt::Choice::Ignore, rt::Choice::Abort}) {
        SCOPED_TRACE(string(fault.what) + (answer == rt::Choice::Abort ? ", Abort" : ", Ignore") +
                     ", run bytes " + std::to_string(run_bytes));
        const string tag = std::to_string(run_bytes) + "_" + std::to_string(f) + "_" + std::to_string(int(answer));
        const Outcome in_turn = run("turn" + tag, false, fault, answer);
        const Outcome at_once = run("once" + tag, true, fault, answer);
        EXPECT_EQ(at_once.reports, in_turn.reports);
        EXPECT_EQ(at_once.aborted, in_turn.aborted);
        // After an Abort the later build has been made at once, not in turn.
        if (!in_turn.aborted) EXPECT_TRUE(at_once == in_turn);
        EXPECT_EQ(in_turn.reports.empty(), fault.call == 0);
        if (fault.call == 0) {
          EXPECT_EQ(in_turn.a_seen.size(), 12000u);
          EXPECT_EQ(in_turn.b_order.size(), 12000u);
          EXPECT_FALSE(in_turn.a_idx.empty());
        }
        if (answer == rt::Choice::Abort) EXPECT_LE(at_once.reports.size(), 1u);
      }
    }
  }
  // Nothing of the runs or the unfinished indexes is left anywhere.
  for (const auto& e : fs::recursive_directory_iterator(".")) {
    EXPECT_EQ(e.path().filename().string().find(".run"), string::npos) << e.path();
    EXPECT_EQ(e.path().filename().string().find(".new"), string::npos) << e.path();
  }
}

// Asked twice for one table, or for a table with a changed row, the builds
// go in turn: the last index asked for is the table's order, and a changed
// row is seen by the builds. The table spans several windows.
TEST_F(IndexTest, IndexesOfOneTableAtOnceGoInTurn) {
  const char* pool[] = {"b", "a", "C", "c"};
  std::vector<string> keys;
  for (int i = 0; i < 80000; ++i) keys.push_back(pool[i % 4]);
  make(keys);
  t_.go_top();  // the last row written back: nothing stands in the way
  reports_.clear();  // the row numbers past 9999 overflow aunr
  auto in_capitals = [&] {
    Rows want(keys.size());
    for (uint32_t i = 0; i < want.size(); ++i) want[i] = i + 1;
    std::stable_sort(want.begin(), want.end(),
                     [&](uint32_t a, uint32_t b) { return rt::upper(keys[a - 1]) < rt::upper(keys[b - 1]); });
    return want;
  };
  rt::Table::create_indexes({{&t_, "plain", "au", {}}, {&t_, "capitals", "upper(au)", {}}});
  EXPECT_TRUE(fs::exists("plain.idx"));
  EXPECT_EQ(order(), in_capitals());
  t_.go_to(4);
  t_.put("au", "B");  // not yet written back
  keys[3] = "B";
  rt::Table other;
  other.create("other", {{"au", 'C', 4, 0}});
  other.append();
  rt::Table::create_indexes({{&t_, "capitals", "upper(au)", {}}, {&other, "other", "au", {}}});
  EXPECT_EQ(order(), in_capitals());
  EXPECT_TRUE(fs::exists("other.idx"));
  EXPECT_TRUE(reports_.empty());
}

// A run of more entries than one processor sorts alone is sorted in parts
// and merged: the order is still the stable sort of the keys, equal keys in
// row order at every part boundary, keys alike in their first 16 bytes told
// apart by the rest.
TEST_F(IndexTest, LargeRunSortedInPartsKeepsTheOneOrder) {
  constexpr int kRows = 150000;
  const string pool[] = {"ZHANG, WEI", "ZHANG, WEI", "SMITH, JONATHAN QUINCEY", "SMITH, JONATHAN QUINCEX",
                         "SMITH, JONATHAN", "a", "", "\xE9T\xC9", "ZHANG, W"};
  t_.create("au", {{"au", 'C', 30, 0}});
  std::vector<uint32_t> key_of(kRows + 1);
  uint32_t seed = 5;
  for (int r = 1; r <= kRows; ++r) {
    seed = seed * 1103515245u + 12345u;
    key_of[r] = (seed >> 16) % 9;
    t_.append();
    t_.put("au", pool[key_of[r]]);
  }
  t_.create_index("au", "au");
  ASSERT_TRUE(reports_.empty());
  std::vector<string> padded;
  for (const string& k : pool) padded.push_back(k + string(30 - k.size(), ' '));
  auto before = [&](uint32_t a, uint32_t b) {
    const string &x = padded[key_of[a]], &y = padded[key_of[b]];
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(),
                                        [](char p, char q) { return (unsigned char)p < (unsigned char)q; });
  };
  Rows want(kRows);
  for (uint32_t i = 0; i < want.size(); ++i) want[i] = i + 1;
  std::stable_sort(want.begin(), want.end(), before);
  EXPECT_EQ(order(), want);
}

}  // namespace
