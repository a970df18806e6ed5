// The author-address linking called on its own, over au and af rows made by
// the field pass (or written directly), with the tables open as the address
// pass opens them.
#include "converter/csau.h"

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "pass_fixture.h"

namespace {

using testing_util::PassTest;
namespace area = conv::address_area;

// One csau row as the tests compare it, all three fields as text. The defaulted equality lets
// EXPECT_EQ compare whole vectors, so row order counts too.
struct Link {
  std::string nr;
  std::string afnr;
  std::string csnr;
  bool operator==(const Link&) const = default;
};

// Lets gtest print a failing Link as "(nr, afnr, csnr)".
std::ostream& operator<<(std::ostream& os, const Link& l) {
  return os << "(" << l.nr << ", " << l.afnr << ", " << l.csnr << ")";
}

class CsauTest : public PassTest {
 protected:
  // The export through the field pass, then the tables opened as the
  // address pass leaves them for the linking.
  void prepare(const std::vector<std::string>& lines) {
    // The order matters: the field pass builds au and af from the records, and only then can the
    // tables be opened for linking.
    records(lines);
    conv::field_pass(runtime);
    open_for_linking();
  }

  // Each table gets its own area. af is indexed on au as written (au8) and au on upper(au) (au9),
  // so full names are sought case for case and short names in capitals. au is left selected, and
  // csau must end with cs selected instead.
  void open_for_linking() {
    runtime.select(area::kCs);
    runtime.use("cs");
    runtime.select(area::kCsau);
    runtime.use("csau");
    runtime.select(area::kAf);
    runtime.use("af");
    runtime.cur().create_index("au8", "au");
    runtime.select(area::kAu);
    runtime.use("au");
    runtime.cur().create_index("au9", "upper(au)");
  }

  // The key is padded with blanks to eight characters, so "n1" becomes "n1" and six blanks; the
  // LeavesTheCallersValues test expects that padded value back.
  void link(const std::string& list, const std::string& key, long n) {
    state.vcsau = list;
    state.vnr = key + std::string(8 - key.size(), ' ');
    state.n = n;
    conv::csau(runtime, state);
  }

  // Closes every table, then reads csau's rows in file order, so the result also checks the order
  // in which csau appended them.
  std::vector<Link> links() {
    runtime.close_all();
    std::vector<Link> out;
    for (auto& r : rows("csau")) out.push_back({r["nr"], r["afnr"], r["csnr"]});
    return out;
  }

  // Kept across link calls, so later calls see what earlier ones left in it.
  conv::AddressState state;
};

struct LinkCase {
  const char* name;
  std::vector<std::string> lines;
  std::string list;
  std::string key;
  std::vector<Link> want;
};

// Every list starts with "[", which the linking skips, and every call passes n = 2, hence csnr "2"
// throughout. afnr is the matched row's number within its record. For example, in
// AnotherRecordsAuthorOnly, "Roe, Richard" belongs to n2, so only Smith is linked for n1.
const std::vector<LinkCase> kLinkCases = {
    {"TwoAuthors",
     {"PT J", "AU Smith, J", "   Doe, J", "AF Smith, John", "   Doe, Jane"},
     "[Smith, John; Doe, Jane", "n1",
     {{"n1", "1", "2"}, {"n1", "2", "2"}}},
    {"AnotherRecordsAuthorOnly",
     {"PT J", "AF Smith, John", "PT J", "AF Roe, Richard"},
     "[Roe, Richard; Smith, John", "n1",
     {{"n1", "1", "2"}}},
    {"RowsOfOtherRecordsPassedOver",
     {"PT J", "AF Smith, John", "PT J", "AF Smith, John", "PT J", "AF Ash, A", "   Smith, John"},
     "[Smith, John; Ash, A", "n3",
     {{"n3", "2", "2"}, {"n3", "1", "2"}}},
    {"AuthorTwiceInTheRecord",
     {"PT J", "AF Smith, John", "   Doe, Jane", "   Smith, John"},
     "[Smith, John; Nobody", "n1",
     {{"n1", "1", "2"}, {"n1", "3", "2"}}},
    {"TrailingBlanksBeforeTheSemicolon",
     {"PT J", "AF Smith, John", "   Doe, Jane"},
     "[Smith, John   ;  Doe, Jane ", "n1",
     {{"n1", "1", "2"}, {"n1", "2", "2"}}},
    {"EmptyNamesLinkNothing",
     {"PT J", "AF Smith, John"},
     "[; Smith, John;  ;", "n1",
     {{"n1", "1", "2"}}},
    {"EmptyNameLinksAnEmptyAfRow",
     {"PT J", "AF Smith, John", "   "},
     "[Smith, John; ", "n1",
     {{"n1", "1", "2"}, {"n1", "2", "2"}}},
    {"NameLongerThanTheField",
     {"PT J", "AF " + std::string(85, 'L'), "   Doe, Jane"},
     "[" + std::string(85, 'L') + "; Doe, Jane", "n1",
     {{"n1", "2", "2"}}},
    {"ShortNameOfMixedCaseAuLine",
     {"PT J", "AU Smith, J", "   Smith, JA", "   Smith, Jam", "   Doe, J", "AF Doe, Jane"},
     "[Smith, Jane; Doe, Jane", "n1",
     {{"n1", "2", "2"}, {"n1", "1", "2"}}},
    {"LongerAfNameStopsTheFallback",
     {"PT J", "AU Smith, J", "AF Smith, John"},
     "[Smith, J; Nobody", "n1",
     {}},
    {"FailedNameDoesNotStopTheNext",
     {"PT J", "AU Doe, J", "   Roe, RI", "AF Doe, Jane"},
     "[Roe, Richard; Doe, Jane", "n1",
     {{"n1", "2", "2"}, {"n1", "1", "2"}}},
    {"NameWithoutCommaByThreeCapitals",
     {"PT J", "AU Consortium", "   Con", "   Doe, J", "AF Doe, Jane"},
     "[Consortium; Doe, Jane", "n1",
     {{"n1", "2", "2"}, {"n1", "1", "2"}}},
};

// Names each parameterised case by its name field in gtest output.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class CsauLinkTest : public CsauTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(CsauLinkTest, Links) {
  const LinkCase& c = GetParam();
  prepare(c.lines);
  link(c.list, c.key, 2);
  EXPECT_EQ(links(), c.want);
  // No case may produce a report, not even the ones that link nothing.
  EXPECT_TRUE(reports.empty());
}

INSTANTIATE_TEST_SUITE_P(Lists, CsauLinkTest, ::testing::ValuesIn(kLinkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// csau empties vcsau but leaves vnr, n and datav as the caller set them. vaunr ends at 2 for this
// two-name list.
TEST_F(CsauTest, LeavesTheCallersValuesAndSelectsCs) {
  prepare({"PT J", "AF Smith, John", "   Doe, Jane"});
  state.datav = "Univ A, City";
  link("[Smith, John; Doe, Jane", "n1", 4);
  EXPECT_EQ(state.vcsau, "");
  EXPECT_EQ(state.vnr, "n1      ");
  EXPECT_EQ(state.n, 4);
  EXPECT_EQ(state.datav, "Univ A, City");
  EXPECT_EQ(state.vaunr, 2);
  EXPECT_EQ(runtime.selected(), area::kCs);
}

// Rows are appended across calls in list order. "Doe, Jane" comes first, so afnr 2 precedes 1. The
// "Nobody" call adds nothing.
TEST_F(CsauTest, RowsAccumulateOverCalls) {
  prepare({"PT J", "AF Smith, John", "   Doe, Jane", "PT J", "AF Roe, Richard", "   Ash, Anna"});
  link("[Doe, Jane; Smith, John", "n1", 1);
  link("[Nobody; Nobody", "n1", 2);
  link("[Ash, Anna; Roe, Richard", "n2", 1);
  std::vector<Link> want = {{"n1", "2", "1"}, {"n1", "1", "1"}, {"n2", "2", "1"}, {"n2", "1", "1"}};
  EXPECT_EQ(links(), want);
}

// The linking against a plain model of the look-up it performs: the index
// as every row in (name key, row) order, the seek as the first entry whose
// key begins with the sought text, the scan over the entries from there
// that carry the name, each linked when it belongs to the record.
struct AuthorRow {
  std::string nr;
  std::string au;
  int aunr;
};

constexpr size_t kNameWidth = 80;

// Pads or cuts the name to the field width. Blank padding is why "Smith, J\tx" sorts before
// "Smith, J": a tab is below a blank.
std::string name_key(const AuthorRow& row, bool in_capitals) {
  std::string key = in_capitals ? rt::upper(row.au) : row.au;
  key.resize(kNameWidth, ' ');
  return key;
}

// The rows' positions in index order.
std::vector<size_t> index_order(const std::vector<AuthorRow>& rows, bool in_capitals) {
  // The stable sort keeps rows with equal keys in append order, as an index keeps them by record
  // number.
  std::vector<size_t> order(rows.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return name_key(rows[a], in_capitals) < name_key(rows[b], in_capitals);
  });
  return order;
}

// First the full name is sought in af. Only if no af key even begins with it does the model fall
// back to au, and then only with a short form. A prefix hit in af is enough to block the fallback
// even when no af name is equal. For example, "Smith, J" finds "Smith, John" and links nothing
// (LongerAfNameStopsTheFallback).
std::vector<Link> model_links(const std::vector<AuthorRow>& af, const std::vector<AuthorRow>& au,
                              const std::string& list, const std::string& vnr, long n) {
  std::vector<Link> out;
  // Dropping "[" and adding ";" ends the last name too. "[A; B" yields "A" then " B", and the
  // leading blank is stripped next.
  std::string rest = list.substr(1) + ";";
  for (size_t semi; (semi = rest.find(';')) != std::string::npos;) {
    const std::string name = rt::ltrim(rest.substr(0, semi));
    rest = rest.substr(semi + 1);
    auto seek = [](const std::vector<AuthorRow>& rows, bool in_capitals, const std::string& sought) {
      std::vector<size_t> order = index_order(rows, in_capitals);
      // The seek compares at most the 80 kept bytes, so an 85-character name is sought by its
      // first 80. An empty name has length 0 and matches the first entry.
      size_t len = std::min(sought.size(), kNameWidth);
      size_t at = 0;
      while (at < order.size() && name_key(rows[order[at]], in_capitals).compare(0, len, sought, 0, len) != 0) ++at;
      order.erase(order.begin(), order.begin() + long(at));
      return order;  // from the entry found on
    };
    std::string sought = name;
    const std::vector<AuthorRow>* rows = &af;
    bool in_capitals = false;
    std::vector<size_t> from = seek(af, false, sought);
    if (from.empty()) {
      std::string t = rt::upper(rt::trim(name));
      size_t p = t.find(", ");
      // The short form is the surname, ", " and two more characters, or the first three characters
      // when there is no ", ". For example, "Smith, Jane" gives "SMITH, JA" and "Consortium" gives
      // "CON".
      sought = t.substr(0, p == std::string::npos ? 3 : p + 4);
      rows = &au;
      in_capitals = true;
      from = seek(au, true, sought);
    }
    for (size_t i : from) {
      const AuthorRow& row = (*rows)[i];
      // The scan stops at the first entry whose trimmed name differs. Equal names are adjacent in
      // index order, so none are missed.
      if (rt::trim(in_capitals ? rt::upper(row.au) : row.au) != rt::trim(sought)) break;
      // Only rows of the sought record are linked. afnr is that row's aunr, also for au rows.
      if (rt::trim(row.nr) == rt::trim(vnr)) out.push_back({rt::trim(vnr), std::to_string(row.aunr), std::to_string(n)});
    }
  }
  return out;
}

class CsauModelTest : public CsauTest {
 protected:
  // The tables from conv::generate are closed and the state is reset before af and au are written
  // directly from the given rows.
  void make_tables(const std::vector<AuthorRow>& af, const std::vector<AuthorRow>& au) {
    conv::generate(runtime);
    runtime.close_all();
    state = conv::AddressState{};
    fill("af", af);
    fill("au", au);
    open_for_linking();
  }

  static void fill(const char* name, const std::vector<AuthorRow>& rows) {
    rt::Table t;
    t.open(name);
    for (const AuthorRow& r : rows) {
      t.append();
      t.put("nr", r.nr);
      t.put("au", r.au);
      t.put("aunr", double(r.aunr));
    }
    t.close();
  }
};

// Names that begin other names, differ in case or only in trailing blanks,
// or hold a byte below the blank right where another name's blanks go on
// (and so sort before that name filled with blanks).
const std::vector<std::string> kNames = {
    "Smith, John", "Smith, J", "Smith, Jo", "Smith, John A.", "smith, john", "SMITH, JO",
    "Smith, Jane", "Smith, J\tx", "Smith, J \x01", "Smith, John\x1f", "Smith,\x1fJ", "Doe",
    "Do", "DOE", "Doe, J", "", "   ", "M\xfcller, K", "Roe, Richard", "ROE, RI", "Roe, Ri",
    std::string(80, 'L'), "Smith, John  "};

TEST_F(CsauModelTest, AgreesWithTheIndexScanOnRandomTables) {
  // The fixed seed makes any failing trial repeat exactly.
  std::mt19937 rng(8);
  auto pick = [&](size_t n) { return size_t(std::uniform_int_distribution<size_t>(0, n - 1)(rng)); };
  for (int trial = 0; trial < 120; ++trial) {
    std::vector<AuthorRow> tables[2];
    for (auto& rows : tables) {
      for (int record = 1; record <= 5; ++record) {
        for (size_t k = 1, count = pick(6); k <= count; ++k) {
          // Records n1 to n5 each get zero to five rows, numbered from 1, with names drawn from
          // kNames.
          rows.push_back({"n" + std::to_string(record), kNames[pick(kNames.size())], int(k)});
        }
      }
      // A record's rows in more than one stretch, and names with low bytes
      // past what is kept in memory.
      if (pick(4) == 0) std::shuffle(rows.begin(), rows.end(), rng);
      if (pick(10) == 0) {
        // The 1100 n9 rows all begin "Smith, J \x02", so they sort between "Smith, J" and its
        // blank-filled form.
        for (int i = 0; i < 1100; ++i) rows.push_back({"n9", "Smith, J \x02" + std::to_string(i), 1});
      }
    }
    make_tables(tables[0], tables[1]);
    std::vector<Link> want;
    std::string calls;
    for (int call = 0; call < 8; ++call) {
      std::string list = "[";
      for (size_t k = 0, count = 1 + pick(4); k < count; ++k) {
        std::string name = pick(8) == 0 ? std::string(85, 'L') : kNames[pick(kNames.size())];
        list += (k == 0 ? "" : pick(2) ? "; " : ";") + name + std::string(pick(3), ' ');
      }
      // n6 has no rows, so it tests keys that match nothing.
      std::string key = "n" + std::to_string(1 + pick(6));
      long n = long(1 + pick(3));
      // The call log goes into the failure message so a failing trial can be replayed by hand.
      calls += key + " " + list + "\n";
      std::vector<Link> model = model_links(tables[0], tables[1], list, key, n);
      // The expected rows accumulate in call order, as csau keeps appending across calls.
      want.insert(want.end(), model.begin(), model.end());
      link(list, key, n);
    }
    // ASSERT stops at the first failing trial rather than reporting 120 of them.
    ASSERT_EQ(links(), want) << "trial " << trial << ", calls:\n" << calls;
    ASSERT_TRUE(reports.empty());
  }
}

}  // namespace
