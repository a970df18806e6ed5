// The conversion runs some steps before their turn, beside the others. That
// must change nothing it leaves: on random exports, convert() leaves every
// file byte for byte as the steps called one after the other do.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "categories/sc09.h"
#include "converter/author_links.h"
#include "converter/passes.h"
#include "run_program.h"
#include "runtime/ahead.h"
#include "runtime/error.h"
#include "runtime/runtime.h"
#include "steps_in_turn.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kSurnames = {"Smith", "de Vries", "Nguyen", "Mueller", "Okafor", "Li",
                                            "Garcia", "Van den Berg", "Sato", "Kowalski", "Haddad"};
const std::vector<std::string> kGiven = {"Anna", "Jan", "Wei", "Maria", "Pablo", "Yuki", "Olga", "Min-jun"};
const std::vector<std::string> kWords = {"soil", "carbon", "of", "the", "network", "citation", "in", "and",
                                         "dynamics", "model", "coastal", "protein", "growth", "urban"};
const std::vector<std::string> kKeywords = {"soil moisture", "canopy", "h-index", "citation analysis",
                                            "climate change", "text mining", "catalysis", "entropy"};
const std::vector<std::string> kPlaces = {"Univ Oslo, Dept Biol, Oslo, Norway",
                                          "Leiden Univ, CWTS, Leiden, Netherlands",
                                          "Univ Wisconsin, Madison, WI 53706 USA",
                                          "Zhejiang Univ, Hangzhou 310027, Peoples R China",
                                          "Kyoto Univ, Kyoto 6068501, Japan", "Univ Leeds, Leeds, England"};
const std::vector<std::string> kJournals = {"JOURNAL OF FOREST ECOLOGY", "NATURE", "RESEARCH POLICY",
                                            "SCIENTOMETRICS", "APPLIED SURFACE SCIENCE"};
const std::vector<std::string> kCategories = {"Ecology", "Forestry", "Information Science & Library Science",
                                              "Computer Science, Interdisciplinary Applications",
                                              "Chemistry, Physical", "Multidisciplinary Sciences"};
// Texts the normaliser and the line table treat specially, for the case
// with odd bytes.
const std::vector<std::string> kOddBits = {"|||", std::string("a\0b", 3), "\xff", "\xfe\xff", "\xc3\xa9",
                                           "\xc3", "\t", "\x1a", "; ;", "  ", "[", "]", ","};

// A seeded export of the service's shape: an FN/VR head, records from
// "PT J" to "ER" each followed by an empty line, then "EF"; CR LF line ends,
// continuation lines under a three-blank tag column.
class ExportMaker {
 public:
  ExportMaker(uint32_t seed, bool odd) : rng_(seed), odd_(odd) {}

  std::string make(int records) {
    raw("FN Clarivate Analytics Web of Science");
    raw("VR 1.0");
    for (int i = 0; i < records; ++i) record();
    raw("EF");
    return out_;
  }

 private:
  size_t below(size_t n) { return size_t(rng_() % n); }
  bool chance(int percent) { return below(100) < size_t(percent); }
  const std::string& pick(const std::vector<std::string>& from) { return from[below(from.size())]; }

  void raw(const std::string& text) { out_ += text + "\r\n"; }
  // The tag's first line, then each further item on a continuation line.
  void lines(const std::string& tag, const std::vector<std::string>& items) {
    for (size_t i = 0; i < items.size(); ++i) raw((i == 0 ? tag : std::string("  ")) + " " + items[i]);
  }

  std::string words(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) s += ' ';
      s += pick(kWords);
      if (odd_ && chance(15)) s += pick(kOddBits);
    }
    return s;
  }
  // An author's short (AU) and full (AF) name.
  std::pair<std::string, std::string> author() {
    const std::string surname = pick(kSurnames) + ", ";
    const std::string& given = pick(kGiven);
    return {surname + given.substr(0, 1), surname + given};
  }
  // Items joined by "; ", some of them broken onto continuation lines.
  std::vector<std::string> joined(const std::vector<std::string>& from, size_t n) {
    std::vector<std::string> out(1);
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) {
        out.back() += ";";
        if (chance(30)) {
          out.emplace_back();
        } else {
          out.back() += " ";
        }
      }
      out.back() += pick(from);
      if (odd_ && chance(20)) out.back() += pick(kOddBits);
    }
    return out;
  }
  std::string reference() {
    std::string r = pick(kSurnames) + " " + char('A' + below(26)) + ", " + std::to_string(1950 + below(70)) +
                    ", " + pick(kJournals) + ", V" + std::to_string(1 + below(99)) + ", P" +
                    std::to_string(1 + below(999));
    if (chance(40)) r += ", DOI 10." + std::to_string(1000 + below(9000)) + "/x" + std::to_string(below(1000));
    return r;
  }
  std::string abstract(size_t at_least) {
    std::string s;
    while (s.size() < at_least) s += (s.empty() ? "" : " ") + words(3 + below(8)) + ".";
    return s;
  }

  void record() {
    raw("PT J");
    const size_t authors = 1 + below(5);
    std::vector<std::string> au, af;
    for (size_t i = 0; i < authors; ++i) {
      auto [short_name, full_name] = author();
      au.push_back(short_name);
      af.push_back(full_name);
    }
    if (chance(90)) lines("AU", au);
    if (chance(70)) lines("AF", af);
    if (chance(90)) lines("TI", chance(25) ? std::vector{words(8), words(6)} : std::vector{words(4 + below(10))});
    if (chance(90)) lines("SO", {pick(kJournals)});
    if (chance(70)) lines("DE", joined(kKeywords, 1 + below(6)));
    if (chance(60)) lines("ID", joined(kKeywords, 1 + below(4)));
    switch (below(5)) {
      case 0: break;                                   // none
      case 1: raw(chance(50) ? "AB" : "AB "); break;   // empty
      case 2: lines("AB", {abstract(20)}); break;      // short
      default: lines("AB", {abstract(211 + below(1500))}); break;  // split by the line table
    }
    if (chance(80)) {
      std::vector<std::string> parts;
      for (size_t i = 0, n = 1 + below(3); i < n; ++i) {
        std::string part = pick(kPlaces) + ".";
        if (chance(70)) {
          // Mostly the record's own authors, by either name; now and then
          // one it does not list.
          std::string names;
          for (size_t k = 1 + below(3); k > 0; --k) {
            if (!names.empty()) names += "; ";
            size_t a = below(authors);
            names += chance(10) ? author().second : chance(70) ? af[a] : au[a];
          }
          part = "[" + names + "] " + part;
        }
        parts.push_back(part);
      }
      lines("C1", parts);
    }
    if (chance(70)) lines("RP", {au[0] + " (reprint author), " + pick(kPlaces) + "."});
    if (chance(50)) {
      std::string em = "a.b@example.org";
      for (size_t k = below(3); k > 0; --k) em += "; x" + std::to_string(below(100)) + "@example.net";
      lines("EM", {em});
    }
    std::vector<std::string> refs;
    for (size_t i = 0, n = below(8); i < n; ++i) refs.push_back(reference());
    if (!refs.empty()) lines("CR", refs);
    if (chance(80)) lines("NR", {std::to_string(refs.size())});
    if (chance(80)) lines("J9", {pick(kJournals).substr(0, 12)});
    if (chance(90)) lines("PY", {std::to_string(1990 + below(30))});
    if (chance(70)) lines("VL", {std::to_string(1 + below(200))});
    if (chance(70)) lines("BP", {std::to_string(1 + below(900))});
    if (chance(85)) lines("WC", joined(kCategories, 1 + below(3)));
    if (chance(85)) lines("SC", joined(kCategories, 1 + below(3)));
    raw("ER");
    raw("");
  }

  std::mt19937 rng_;
  bool odd_;
  std::string out_;
};

struct Case {
  const char* name;
  uint32_t seed;
  int records;
  bool odd;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"NoRecords", 1, 0, false}, {"OneRecord", 2, 1, false},  {"Few", 3, 4, false},
    {"Dozen", 4, 12, false},    {"OddBytes", 5, 25, true},   {"Sixty", 6, 60, false},
};

// Every file in dir, by name, with its bytes.
std::map<std::string, std::string> files_in(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      out[fs::relative(entry.path(), dir).string()] = testing_util::read_file(entry.path());
    }
  }
  return out;
}

// A table's row count, from its header.
uint32_t rows_in(const std::string& dbf) {
  if (dbf.size() < 8) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(dbf.data() + 4);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_yday;
}

class ConversionOrderTest : public ::testing::TestWithParam<Case> {
 protected:
  ~ConversionOrderTest() override { fs::current_path(old_cwd_); }

  // Runs steps over data.txt in a fresh runtime in dir; every report fails
  // the test (and is answered Abort).
  void run_in(const testing_util::TempDir& dir, const std::string& data,
              const std::function<void(rt::Runtime&)>& steps) {
    testing_util::write_file(dir / "data.txt", data);
    fs::current_path(dir.path());
    {
      rt::ScopedReportHandler handler([](const rt::Report& r) {
        ADD_FAILURE() << "report " << r.code << " " << r.description << ": " << r.detail;
        return rt::Choice::Abort;
      });
      rt::Runtime rt;
      try {
        steps(rt);
      } catch (const rt::RunAborted&) {
        ADD_FAILURE() << "the run was aborted";
      }
    }
    fs::current_path(old_cwd_);
  }

  fs::path old_cwd_ = fs::current_path();
};

// Steps that cannot have a thread of their own run at their turns instead.
struct NoRunningAhead {
  NoRunningAhead() : was(rt::Ahead::set_running_ahead(false)) {}
  ~NoRunningAhead() { rt::Ahead::set_running_ahead(was); }
  bool was;
};

TEST_P(ConversionOrderTest, StepsAheadLeaveWhatStepsInTurnLeave) {
  const Case& c = GetParam();
  const std::string data = ExportMaker(c.seed, c.odd).make(c.records);
  testing_util::TempDir ahead, at_turns, in_turn;

  const int day = today();
  run_in(ahead, data, [](rt::Runtime& rt) { conv::convert(rt); });
  run_in(at_turns, data, [](rt::Runtime& rt) {
    const NoRunningAhead off;
    conv::convert(rt);
  });
  run_in(in_turn, data, [](rt::Runtime& rt) { testing_util::convert_in_turn(rt); });
  // The field pass and the address pass each in their two halves, one
  // after the other; csau's calls kept in the scratch file from the first
  // one on.
  testing_util::TempDir halves;
  run_in(halves, data, [](rt::Runtime& rt) {
    conv::normalise_input(rt);
    conv::generate(rt);
    conv::load_line_table(rt);
    conv::record_pass(rt);
    conv::fill_core_fields(rt, nullptr);
    rt.close_all();
    conv::fill_author_tables(rt);
    rt.close_all();
    rt.select(conv::kAreaAf);
    rt.use("af");
    conv::index_full_names(rt);
    conv::AuthorLinks kept(1);
    conv::write_addresses(rt, kept);
    conv::link_authors(rt, kept);
    conv::reference_pass(rt);
    conv::keyword_split(rt);
    conv::abstract_export(rt);
    rt.clear_work_state();
    categories::sc09(rt);
  });
  auto want = files_in(in_turn.path());
  const bool straddled = today() != day;
  auto compare = [&](const testing_util::TempDir& dir, const char* how) {
    SCOPED_TRACE(how);
    auto got = files_in(dir.path());
    if (straddled) {
      // The runs straddled midnight: the tables' headers carry different dates.
      for (auto* files : {&got, &want}) {
        for (auto& [name, bytes] : *files) {
          if (name.ends_with(".dbf") && bytes.size() > 4) bytes.replace(1, 3, 3, '\0');
        }
      }
    }
    std::vector<std::string> got_names, want_names;
    for (const auto& [name, bytes] : got) got_names.push_back(name);
    for (const auto& [name, bytes] : want) want_names.push_back(name);
    ASSERT_EQ(got_names, want_names);
    for (const auto& [name, bytes] : want) {
      const std::string& other = got.at(name);
      if (other == bytes) continue;
      size_t at = 0;
      while (at < bytes.size() && at < other.size() && bytes[at] == other[at]) ++at;
      ADD_FAILURE() << name << " differs from byte " << at << " (sizes " << other.size() << " and "
                    << bytes.size() << " in turn)";
    }
  };
  compare(ahead, "steps ahead");
  compare(at_turns, "steps at their turns");
  compare(halves, "field pass and address pass in halves");
  // The export must have given the steps its records.
  ASSERT_TRUE(want.contains("core.dbf"));
  EXPECT_EQ(rows_in(want.at("core.dbf")), uint32_t(c.records));
}

INSTANTIATE_TEST_SUITE_P(ConversionOrder, ConversionOrderTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
