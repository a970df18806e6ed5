#include <filesystem>
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "converter/abstract_feed.h"
#include "pass_fixture.h"
#include "runtime/console.h"
#include "runtime/table.h"
#include "runtime/text.h"

namespace {

using testing_util::PassTest;

constexpr const char* kNone = nullptr;  // a core row without an abstract

class AbstractExportTest : public PassTest {
 protected:
  // The output tables with one core row per entry, keyed n1, n2 ..., each
  // with its abstract in the memo unless kNone; then the export.
  void export_abstracts(const std::vector<const char*>& abstracts) {
    std::vector<std::string> texts;
    std::vector<bool> present;
    for (const char* a : abstracts) {
      texts.push_back(a ? a : "");
      present.push_back(a != nullptr);
    }
    export_texts(texts, present);
  }
  void export_texts(const std::vector<std::string>& abstracts, std::vector<bool> present = {}) {
    export_texts_with(runtime, abstracts, present);
  }
  static void export_texts_with(rt::Runtime& rt, const std::vector<std::string>& abstracts,
                                std::vector<bool> present = {}) {
    present.resize(abstracts.size(), true);
    conv::generate(rt);
    rt::Table core;
    core.open("core");
    for (size_t k = 0; k < abstracts.size(); ++k) {
      core.append();
      core.put("nr", "n" + std::to_string(k + 1));
      if (present[k]) core.put("ab", abstracts[k]);
    }
    core.close();
    conv::abstract_export(rt);
  }

  // text1.txt, text2.txt ... as long as they exist.
  static std::vector<std::string> text_files() {
    std::vector<std::string> out;
    for (int k = 1; std::filesystem::exists("text" + std::to_string(k) + ".txt"); ++k) {
      out.push_back(read_file("text" + std::to_string(k) + ".txt"));
    }
    return out;
  }
};

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\r\n" : "") + lines[i];
  return out;
}

TEST_F(AbstractExportTest, LinesAndFiles) {
  struct Case {
    const char* name;
    std::vector<const char*> abstracts;
    std::vector<std::string> lines;  // of abstract.txt
    std::vector<std::string> files;  // text1.txt, text2.txt ...
  };
  const Case cases[] = {
      {"no abstract", {kNone, "", "   "}, {}, {}},
      {"one short abstract", {"Short."}, {"n1      | Short."}, {"\nShort."}},
      {"records 1, 3 and 4 of four",
       {"First.", kNone, "Third.", "Fourth."},
       {"n1      | First.", "n3      | Third.", "n4      | Fourth."},
       {"\nFirst.", "\nThird.", "\nFourth."}},
      {"trailing blanks go, inner runs stay",
       {"Two  blanks   and | a bar.      "},
       {"n1      | Two  blanks   and | a bar."},
       {"\nTwo  blanks   and | a bar."}},
      {"beginning with a blank: an empty file that takes its K",
       {" Indented.", "Next."},
       {"n2      | Next."},
       {"", "\nNext."}},
      {"beginning with a control character: nothing, and no K",
       {"\tTabbed.", "\x01" "Start.", "Next."},
       {"n3      | Next."},
       {"\nNext."}},
      {"beginning above 127", {"\xC3\xA9t\xC3\xA9."}, {"n1      | \xC3\xA9t\xC3\xA9."}, {"\n\xC3\xA9t\xC3\xA9."}},
      {"trailing tab kept", {"Ends\t  "}, {"n1      | Ends\t"}, {"\nEnds\t"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reports.clear();
    for (const auto& e : std::filesystem::directory_iterator(".")) {
      if (e.path().filename().string().starts_with("text")) std::filesystem::remove(e.path());
    }
    export_abstracts(c.abstracts);
    std::string lines = join_lines(c.lines);
    EXPECT_EQ(read_file("temp.txt"), c.lines.empty() ? "" : "\r\n" + lines);
    EXPECT_EQ(read_file("abstract.txt"), lines);
    EXPECT_TRUE(std::filesystem::exists("abstract.txt"));
    EXPECT_EQ(text_files(), c.files);
    EXPECT_TRUE(reports.empty());
  }
}

// Lines shown on the screen while console output is on.
class ScreenLines final : public rt::Console {
 public:
  void clear() override {}
  void line(std::string_view text) override { lines.emplace_back(text); }
  void wait_key(std::string_view) override {}
  void write_at(int, int, std::string_view) override {}
  bool read_field(int, int, std::string&) override { return false; }
  rt::Choice report(const rt::Report&) override { return rt::Choice::Abort; }
  std::vector<std::string> lines;
};

// With the lines going to the screen too, the text files are written one
// after another on the run's own alternate channel; otherwise by several
// threads. Both leave the same files.
TEST_F(AbstractExportTest, TextFilesAreTheSameWhetherTheScreenShowsTheLinesOrNot) {
  const std::vector<std::string> abstracts = {"First.", "", " Indented.", "\tTabbed.", "Fourth  .", "Fifth."};
  const std::vector<bool> present = {true, false, true, true, true, true};
  export_texts(abstracts, present);
  const std::vector<std::string> alone = text_files();
  ASSERT_EQ(alone.size(), 4u);
  for (int k = 1; k <= 4; ++k) std::filesystem::remove("text" + std::to_string(k) + ".txt");

  ScreenLines screen;
  rt::Runtime shown(&screen);
  export_texts_with(shown, abstracts, present);
  EXPECT_EQ(text_files(), alone);
  // Each abstract twice: into temp.txt and into its file.
  EXPECT_EQ(screen.lines, (std::vector<std::string>{"n1      | First.", "n5      | Fourth  .", "n6      | Fifth.",
                                                    "First.", "Fourth  .", "Fifth."}));
  EXPECT_TRUE(reports.empty());
}

// abstract.txt and the text files begun from the rows the field pass hands
// over, then from core, are those the export makes from core alone: however
// many rows were handed over, and when the handing could not be trusted.
TEST_F(AbstractExportTest, LinesAndFilesBegunFromTheFieldPassAreThoseOfCore) {
  const std::vector<std::string> abstracts = {"First.", "", " Indented.", "\tTabbed.", "Fourth  .",
                                              std::string("odd \0\xff\x1a bytes", 13), "Seventh.", "   ",
                                              std::string(3000, 'L'), "Last."};
  const std::vector<bool> present = {true, false, true, true, true, true, true, true, true, true};
  export_texts(abstracts, present);
  const std::vector<std::string> from_core = text_files();
  const std::string temp_from_core = read_file("temp.txt");
  const std::string lines_from_core = read_file("abstract.txt");
  ASSERT_EQ(from_core.size(), 7u);
  const uint32_t rows = uint32_t(abstracts.size());
  // The field pass hands a row over with its key and memo as core reads them.
  std::vector<std::string> keys, as_read;
  {
    runtime.close_all();
    rt::Table core;
    core.open("core");
    for (core.go_top(); !core.eof(); core.skip()) {
      keys.emplace_back(core.raw(core.field_index("nr")));
      as_read.push_back(core.memo(core.field_index("ab")));
    }
  }
  ASSERT_EQ(as_read.size(), abstracts.size());

  struct Way {
    const char* name;
    uint32_t handed;      // rows 1 to this handed over with their abstracts
    size_t budget;        // of the feed
    bool skip_a_row;      // row 3 left out of the handing
    bool stale;           // the texts handed over are not core's
    bool whole;           // as the field pass ends
  };
  const Way ways[] = {
      {"every row but the last, as the field pass leaves them", rows - 1, conv::AbstractFeed::kBudget, false, false, true},
      {"every row", rows, conv::AbstractFeed::kBudget, false, false, true},
      {"none", 0, conv::AbstractFeed::kBudget, false, false, true},
      {"until the budget is spent", rows, 60, false, false, true},
      {"a row left out", rows, conv::AbstractFeed::kBudget, true, false, true},
      {"not to be trusted after a failure", rows, conv::AbstractFeed::kBudget, false, true, false},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    for (int k = 1; k <= 8; ++k) std::filesystem::remove("text" + std::to_string(k) + ".txt");
    std::filesystem::remove("temp.txt");
    std::filesystem::remove("abstract.txt");
    conv::AbstractFeed feed(way.budget);
    for (uint32_t r = 1; r <= way.handed; ++r) {
      if (way.skip_a_row && r == 3) continue;
      std::string key = keys[r - 1];
      std::string text = as_read[r - 1];
      if (way.stale) {
        std::replace(text.begin(), text.end(), 'e', 'E');  // the same rows take a K
        key[0] = 'x';
      }
      feed.left(r, key, text);
    }
    feed.end(way.whole);
    conv::export_abstract_lines(runtime, feed);
    runtime.close_all();
    conv::export_abstract_files(runtime, feed);
    runtime.close_all();
    EXPECT_EQ(read_file("temp.txt"), temp_from_core);
    EXPECT_EQ(read_file("abstract.txt"), lines_from_core);
    EXPECT_EQ(text_files(), from_core);
  }
  EXPECT_TRUE(reports.empty());
}

// Lines that also reach the screen: the files are written from core, one
// after another, whatever was handed over.
TEST_F(AbstractExportTest, TextFilesShownOnTheScreenComeFromCore) {
  const std::vector<std::string> abstracts = {"First.", "Second."};
  export_texts(abstracts);
  runtime.close_all();
  std::filesystem::remove("text1.txt");
  std::filesystem::remove("text2.txt");
  ScreenLines screen;
  rt::Runtime shown(&screen);
  conv::AbstractFeed feed;
  feed.left(1, "n1", "stale");
  feed.end(true);
  conv::AbstractFeed::Rest lines_rest = feed.each(conv::AbstractFeed::kLines, [](std::string_view, std::string_view) {});
  EXPECT_EQ(lines_rest.next_row, 2u);
  conv::export_abstract_files(shown, feed);
  EXPECT_EQ(text_files(), (std::vector<std::string>{"\nFirst.", "\nSecond."}));
  EXPECT_EQ(screen.lines, (std::vector<std::string>{"First.", "Second."}));
}

TEST_F(AbstractExportTest, KeyColumnIsEightWide) {
  std::vector<const char*> abstracts(12, kNone);
  abstracts[11] = "Twelfth.";
  export_abstracts(abstracts);
  EXPECT_EQ(read_file("abstract.txt"), "n12     | Twelfth.");
  EXPECT_EQ(text_files(), std::vector<std::string>{"\nTwelfth."});
}

// abstract.txt is temp.txt without its first two bytes whatever its length,
// blanks at and around the chunk ends included.
TEST_F(AbstractExportTest, CopyAcrossChunks) {
  // One line of 12 + n bytes in temp.txt: CR LF, the key column, "| ".
  const size_t lengths[] = {13, 511, 512, 513, 514, 1023, 1024, 1025, 1536, 5000};
  for (size_t length : lengths) {
    SCOPED_TRACE(length);
    std::string abstract(length - 12, 'x');
    for (size_t byte : {511, 512, 513, 1023, 1024, 1025}) {
      if (byte < length) abstract[byte - 1 - 12] = ' ';
    }
    export_texts({abstract});
    std::string temp = read_file("temp.txt");
    ASSERT_EQ(temp.size(), length);
    EXPECT_EQ(read_file("abstract.txt"), temp.substr(2));
  }
  // Several lines reaching exactly 1024 bytes.
  export_texts({std::string(500, 'a'), std::string(500, 'b')});
  ASSERT_EQ(read_file("temp.txt").size(), 1024u);
  EXPECT_EQ(read_file("abstract.txt"), "n1      | " + std::string(500, 'a') + "\r\nn2      | " + std::string(500, 'b'));
}

// The copy as a literal loop: temp.txt in chunks of 512 bytes, blank-filled;
// the first without its first two bytes, the last short one trimmed.
std::string chunked_copy(const std::string& temp) {
  std::string out;
  for (size_t pos = 0, count = 0;; ++count) {
    const size_t got = std::min<size_t>(512, temp.size() - std::min(pos, temp.size()));
    std::string chunk = temp.substr(std::min(pos, temp.size()), got);
    chunk.resize(512, ' ');
    pos += got;
    if (count == 0) {
      out += got == 512 ? chunk.substr(2) : rt::trim(chunk.substr(2));
      continue;
    }
    if (got < 512) {
      out += rt::trim(chunk);
      return out;
    }
    out += chunk;
  }
}

// The copy reads and writes in large blocks: abstract.txt must be what the
// chunked loop makes, for texts whose ends, blanks included, fall at and
// around the ends of chunks and of 64 KiB blocks.
TEST_F(AbstractExportTest, BlockCopyMakesWhatTheChunkedCopyMakes) {
  std::mt19937 rng(14);
  auto text = [&rng](size_t n) {
    std::string s(n, 'a');
    for (char& c : s) c = rng() % 5 == 0 ? ' ' : char('a' + rng() % 26);
    s.front() = 'T';
    s.back() = '.';
    return s;
  };
  // One row: temp.txt holds 12 bytes more than the abstract.
  for (size_t length : {65535u, 65536u, 65537u, 65536u + 511u, 65536u + 512u, 131072u + 1u}) {
    SCOPED_TRACE(length);
    export_texts({text(length - 12)});
    const std::string temp = read_file("temp.txt");
    ASSERT_EQ(temp.size(), length);
    EXPECT_TRUE(read_file("abstract.txt") == chunked_copy(temp));
  }
  for (int round = 0; round < 4; ++round) {
    std::vector<std::string> abstracts;
    for (int k = 0; k < 12; ++k) {
      abstracts.push_back(rng() % 4 == 0 ? std::string() : text(1 + rng() % 20000));
    }
    export_texts(abstracts);
    const std::string temp = read_file("temp.txt");
    EXPECT_TRUE(read_file("abstract.txt") == chunked_copy(temp)) << "round " << round << ", " << temp.size();
  }
}

TEST_F(AbstractExportTest, EarlierFilesAreReplacedOrLeft) {
  write_file("abstract.txt", std::string(3000, 'o'));
  write_file("temp.txt", std::string(3000, 'o'));
  write_file("text1.txt", std::string(3000, 'o'));
  write_file("text2.txt", "old second");
  export_abstracts({"New."});
  EXPECT_EQ(read_file("temp.txt"), "\r\nn1      | New.");
  EXPECT_EQ(read_file("abstract.txt"), "n1      | New.");
  EXPECT_EQ(read_file("text1.txt"), "\nNew.");
  EXPECT_EQ(read_file("text2.txt"), "old second");  // above this run's last K: left alone
}

TEST_F(AbstractExportTest, ChannelsClosedAndCoreAtItsEnd) {
  export_abstracts({"One.", "Two."});
  EXPECT_FALSE(runtime.channels().printer.is_open());
  EXPECT_FALSE(runtime.channels().printer.on());
  EXPECT_FALSE(runtime.channels().alternate.is_open());
  EXPECT_FALSE(runtime.channels().alternate.on());
  EXPECT_EQ(runtime.area(2).path(), "core.dbf");
  EXPECT_TRUE(runtime.area(2).eof());
  runtime.close_all();
}

// Starting with tables open, as the keyword split leaves them, and with a
// long abstract that fills several memo blocks.
TEST_F(AbstractExportTest, AfterTheKeywordSplit) {
  std::string abstract;
  for (int i = 0; abstract.size() < 1500; ++i) abstract += "Sentence " + std::to_string(i) + ". ";
  abstract = rt::trim(abstract);
  conv::generate(runtime);
  {
    rt::Table core;
    core.open("core");
    core.append();
    core.put("nr", "n1");
    core.put("wc", "Ecology; Forestry");
    core.put("ab", abstract + "   ");
    core.close();
  }
  conv::keyword_split(runtime);
  conv::abstract_export(runtime);
  runtime.close_all();
  EXPECT_EQ(read_file("abstract.txt"), "n1      | " + abstract);
  EXPECT_EQ(read_file("text1.txt"), "\n" + abstract);
  EXPECT_EQ(rows("wc").size(), 2u);  // still whole after being closed by the export
  EXPECT_TRUE(reports.empty());
}

}  // namespace
