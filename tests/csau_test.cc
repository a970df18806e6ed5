// The author-address linking called on its own, over au and af rows made by
// the field pass, with the tables open as the address pass opens them.
#include "converter/csau.h"

#include <string>
#include <vector>

#include "pass_fixture.h"

namespace {

using testing_util::PassTest;
namespace area = conv::address_area;

struct Link {
  std::string nr;
  std::string afnr;
  std::string csnr;
  bool operator==(const Link&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Link& l) {
  return os << "(" << l.nr << ", " << l.afnr << ", " << l.csnr << ")";
}

class CsauTest : public PassTest {
 protected:
  // The export through the field pass, then the tables opened as the
  // address pass leaves them for the linking.
  void prepare(const std::vector<std::string>& lines) {
    records(lines);
    conv::field_pass(runtime);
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

  void link(const std::string& list, const std::string& key, long n) {
    state.vcsau = list;
    state.vnr = key + std::string(8 - key.size(), ' ');
    state.n = n;
    conv::csau(runtime, state);
  }

  std::vector<Link> links() {
    runtime.close_all();
    std::vector<Link> out;
    for (auto& r : rows("csau")) out.push_back({r["nr"], r["afnr"], r["csnr"]});
    return out;
  }

  conv::AddressState state;
};

struct LinkCase {
  const char* name;
  std::vector<std::string> lines;
  std::string list;
  std::string key;
  std::vector<Link> want;
};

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

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class CsauLinkTest : public CsauTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(CsauLinkTest, Links) {
  const LinkCase& c = GetParam();
  prepare(c.lines);
  link(c.list, c.key, 2);
  EXPECT_EQ(links(), c.want);
  EXPECT_TRUE(reports.empty());
}

INSTANTIATE_TEST_SUITE_P(Lists, CsauLinkTest, ::testing::ValuesIn(kLinkCases),
                         [](const auto& info) { return std::string(info.param.name); });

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

TEST_F(CsauTest, RowsAccumulateOverCalls) {
  prepare({"PT J", "AF Smith, John", "   Doe, Jane", "PT J", "AF Roe, Richard", "   Ash, Anna"});
  link("[Doe, Jane; Smith, John", "n1", 1);
  link("[Nobody; Nobody", "n1", 2);
  link("[Ash, Anna; Roe, Richard", "n2", 1);
  std::vector<Link> want = {{"n1", "2", "1"}, {"n1", "1", "1"}, {"n2", "2", "1"}, {"n2", "1", "1"}};
  EXPECT_EQ(links(), want);
}

}  // namespace
