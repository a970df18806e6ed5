#include "converter/input_normaliser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "converter/passes.h"
#include "runtime/error.h"
#include "runtime/runtime.h"
#include "runtime/text.h"

namespace {

namespace fs = std::filesystem;

std::string rep(std::size_t n, char c) { return std::string(n, c); }

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Runs each test in a fresh directory of its own, as the program runs in its
// working directory.
class NormaliseInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    std::string tmpl = (fs::temp_directory_path() / "normaliser-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }

  // data.txt := input; runs the pass; returns data2.txt.
  std::string normalise(const std::string& input) {
    write_file("data.txt", input);
    rt::Runtime rt;
    conv::normalise_input(rt);
    EXPECT_EQ(read_file("data.txt"), input) << "data.txt must not change";
    return read_file("data2.txt");
  }

  fs::path old_cwd_;
  fs::path dir_;
};

// The copy loop as its steps read, one 100-byte read at a time, built from
// the runtime's text functions; the pass must give the same bytes.
std::string literal_normalise(const std::string& data) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    std::string buffer = rt::space(100);
    const std::size_t v1 = std::min<std::size_t>(100, data.size() - pos);
    buffer.replace(0, v1, data, pos, v1);
    pos += v1;
    if (v1 == 0) break;
    std::string chunk = v1 == 100 ? buffer : buffer.substr(0, v1);
    chunk = rt::strtran(chunk, "\xff", "");
    chunk = rt::strtran(chunk, "\xfe", "");
    chunk = rt::strtran(chunk, std::string(1, '\0'), "");
    if (chunk.size() == 100 && chunk[99] == '\r') chunk = rt::substr(chunk, 1, 99);
    chunk = rt::strtran(chunk, "\n", "\r\n");
    chunk = rt::strtran(chunk, "\r\r", "\r");
    if (rt::at("\n", chunk) == 0) chunk += "|||\r\n   ";
    if (v1 < 100) {
      out += rt::trim(chunk);
      break;
    }
    out += chunk;
  }
  return out;
}

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

std::vector<Case> cases() {
  const std::string line60 = "AB " + rep(57, 'a');
  const std::string marker = "|||\r\n   ";
  const std::string long250 = "AB " + rep(97, 'a') + rep(100, 'b') + rep(50, 'c');
  return {
      {"Empty", "", ""},
      {"LfLines",
       line60 + "\n" + line60 + "\n" + line60 + "\n" + line60 + "\n" + line60 + "\nER\n\nEF\n",
       line60 + "\r\n" + line60 + "\r\n" + line60 + "\r\n" + line60 + "\r\n" + line60 +
           "\r\nER\r\n\r\nEF\r\n"},
      // Both long lines put their CR at byte 100 of a chunk and their LF at
      // byte 1 of the next; the second is 98 characters long.
      {"CrLfLinesCopiedExactly",
       "FN x\r\n" + rep(93, 'd') + "\r\n" + rep(98, 'e') + "\r\n" + "ER\r\n\r\nEF\r\n",
       "FN x\r\n" + rep(93, 'd') + "\r\n" + rep(98, 'e') + "\r\n" + "ER\r\n\r\nEF\r\n"},
      {"TrailingBlanksAtEndDropped", "ER\r\n\r\nEF\r\n   ", "ER\r\n\r\nEF\r\n"},
      {"BlanksInsideLastChunkKept", "EF  \r\n", "EF  \r\n"},
      {"CrAtByte100WithAnotherLfInChunk",
       "AB\r\n" + rep(95, 'x') + "\r" + "\nEF\r\n",
       "AB\r\n" + rep(95, 'x') + "\r\nEF\r\n"},
      {"CrAtByte100WithoutAnotherLfInChunk",
       rep(99, 'x') + "\r" + "\nEF\r\n",
       rep(99, 'x') + marker + "\r\nEF\r\n"},
      {"LongFirstLineSplitIntoThree",
       long250 + "\r\nER\r\n",
       long250.substr(0, 100) + marker + long250.substr(100, 100) + marker +
           long250.substr(200) + "\r\nER\r\n"},
      {"DroppedBytesAnywhere",
       "A\xff" "B\xfe" "C" + std::string(1, '\0') + "D\r\n",
       "ABCD\r\n"},
      // Dropping before chunking would pull the y's into chunk 1.
      {"DroppedByteLeavesBoundaries",
       rep(99, 'x') + "\xfe" + rep(50, 'y') + "\r\n",
       rep(99, 'x') + marker + rep(50, 'y') + "\r\n"},
      {"NulLeavesBoundaries",
       rep(99, 'x') + std::string(1, '\0') + rep(50, 'y') + "\r\n",
       rep(99, 'x') + marker + rep(50, 'y') + "\r\n"},
      // The chunk is no longer 100 long, so its closing CR stays and the LF
      // of the next chunk brings another: CR CR LF.
      {"ChunkThatLostAByteKeepsFinalCr",
       "AB\r\n" + rep(94, 'x') + "\xff" + "\r" + "\nEF\r\n",
       "AB\r\n" + rep(94, 'x') + "\r\r\nEF\r\n"},
      {"ChunkOfDroppedBytesOnly",
       rep(100, '\xff') + "AB\r\n",
       marker + "AB\r\n"},
      {"Exactly100Bytes", rep(98, 'x') + "\r\n", rep(98, 'x') + "\r\n"},
      // A full chunk is written whole, its blanks included.
      {"Exactly100BytesEndingInBlanks",
       "AB\r\n" + rep(96, ' '),
       "AB\r\n" + rep(96, ' ')},
      {"Exactly200BytesWithoutLineEnd",
       rep(100, 'a') + rep(100, 'b'),
       rep(100, 'a') + marker + rep(100, 'b') + marker},
      {"LastChunkWithoutLf",
       "AB " + rep(97, 'a') + "xyz  ",
       "AB " + rep(97, 'a') + marker + "xyz  |||\r\n"},
      {"ShortFileWithoutLineEnd", "EF", "EF|||\r\n"},
      {"LastChunkOfBlanksOnly",
       rep(98, 'x') + "\r\n" + "   ",
       rep(98, 'x') + "\r\n" + "   |||\r\n"},
      {"ThreeCrsBecomeTwo", "A\r\r\rB\r\n", "A\r\rB\r\n"},
      {"CrCrLfStays", "A\r\r\nB\r\n", "A\r\r\nB\r\n"},
      {"ThreeCrsBeforeLfBecomeTwo", "A\r\r\r\nB\r\n", "A\r\r\nB\r\n"},
      {"LoneCrStays", "A\rB\n", "A\rB\r\n"},
  };
}

TEST_F(NormaliseInputTest, TableOfCases) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalise(c.input), c.expected);
    // The cases are worked out by hand; the literal loop must agree.
    EXPECT_EQ(literal_normalise(c.input), c.expected);
  }
}

// An input that cannot be read is an open error naming the file and the
// system's reason. Ignore goes on with an empty copy; Abort stops before
// the earlier data2.txt is touched. An empty input is no error.
TEST_F(NormaliseInputTest, UnreadableInputIsAnOpenError) {
  struct Input {
    const char* name;
    void (*make)();
    int err;  // 0: no report
  };
  const Input inputs[] = {
      {"Missing", [] {}, ENOENT},
      {"Directory", [] { fs::create_directory("data.txt"); }, EISDIR},
      {"Empty", [] { write_file("data.txt", ""); }, 0},
  };
  for (const Input& in : inputs) {
    for (rt::Choice choice : {rt::Choice::Ignore, rt::Choice::Abort}) {
      SCOPED_TRACE(std::string(in.name) + (choice == rt::Choice::Abort ? " abort" : " ignore"));
      fs::remove_all("data.txt");
      write_file("data2.txt", "old contents\r\n");
      in.make();
      std::vector<rt::Report> reports;
      rt::ScopedReportHandler handler([&](const rt::Report& r) {
        reports.push_back(r);
        return choice;
      });
      rt::Runtime rt;
      const bool aborted = [&] {
        try {
          conv::normalise_input(rt);
          return false;
        } catch (const rt::RunAborted&) {
          return true;
        }
      }();
      if (in.err == 0) {
        EXPECT_TRUE(reports.empty());
        EXPECT_FALSE(aborted);
        EXPECT_EQ(read_file("data2.txt"), "");
        continue;
      }
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_EQ(reports[0].code, rt::kErrOpen);
      EXPECT_EQ(reports[0].description, "Open error");
      EXPECT_EQ(reports[0].detail, std::string("data.txt: ") + std::strerror(in.err));
      EXPECT_EQ(aborted, choice == rt::Choice::Abort);
      EXPECT_EQ(read_file("data2.txt"), aborted ? "old contents\r\n" : "");
    }
  }
}

TEST_F(NormaliseInputTest, ReplacesEarlierOutput) {
  write_file("data2.txt", rep(5000, 'z'));
  EXPECT_EQ(normalise("PT J\r\n"), "PT J\r\n");
}

// Splitmix64: the same inputs on every platform.
struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

// Inputs rich in the bytes the rules act on, so that line ends, CR runs and
// dropped bytes meet the chunk boundaries in every way: noise with dense or
// sparse special bytes; short CR LF lines with the odd bare CR or LF and no
// dropped byte; or export-like lines with now and then a bare LF, a doubled
// CR, a dropped byte or a line too long for one chunk.
std::string random_input(Rng& rng, std::size_t size) {
  static const char kBytes[] = {'a', 'b', ' ', ' ', '\r', '\n', '\r', '\n',
                                '\xff', '\xfe', '\0', '|', 'a', 'a', 'a', 'a'};
  std::string s;
  s.reserve(size + 400);
  const std::size_t mode = rng.below(4);
  if (mode < 2) {
    s.assign(size, 'a');
    for (char& c : s) {
      if (mode == 0 || rng.below(12) == 0) c = kBytes[rng.below(sizeof kBytes)];
    }
    return s;
  }
  if (mode == 2) {
    while (s.size() < size) {
      const std::size_t pick = rng.below(40);
      s += pick < 24 ? "x" : pick < 34 ? "\r\n" : pick < 36 ? "\r" : pick < 38 ? "\n" : " ";
    }
    s.resize(size);
    return s;
  }
  while (s.size() < size) {
    const std::size_t length = rng.below(8) == 0 ? rng.below(400) : rng.below(99);
    s.append(length, static_cast<char>('a' + rng.below(26)));
    switch (rng.below(40)) {
      case 0: s += '\n'; break;
      case 1: s += "\r\r\n"; break;
      case 2: s += '\r'; break;
      case 3: s += '\xff'; break;
      default: s += "\r\n"; break;
    }
  }
  s.resize(size);
  return s;
}

// Where two outputs part, with a little context, instead of megabytes of
// both.
std::string difference(const std::string& got, const std::string& want) {
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  if (at == got.size() && at == want.size()) return "";
  const std::size_t from = at < 20 ? 0 : at - 20;
  return "first difference at byte " + std::to_string(at) + " of " + std::to_string(got.size()) +
         " (want " + std::to_string(want.size()) + "): got \"" + got.substr(from, 40) +
         "\", want \"" + want.substr(from, 40) + "\"";
}

TEST_F(NormaliseInputTest, AgreesWithLiteralLoopOnRandomInputs) {
  Rng rng{20240601};
  for (int i = 0; i < 400; ++i) {
    const std::size_t size = rng.below(4) == 0 ? 100 * rng.below(8) : rng.below(1200);
    const std::string input = random_input(rng, size);
    ASSERT_EQ(difference(normalise(input), literal_normalise(input)), "")
        << "case " << i << ", size " << size;
  }
}

// Inputs larger than one read block: the chunks must stay aligned to the
// file across blocks, and the output must cross its write buffer.
TEST_F(NormaliseInputTest, AgreesWithLiteralLoopAcrossReadBlocks) {
  Rng rng{7};
  for (std::size_t size : {std::size_t{8 * 262'200}, std::size_t{2'500'037}}) {
    const std::string input = random_input(rng, size);
    ASSERT_EQ(difference(normalise(input), literal_normalise(input)), "") << "size " << size;
  }
}

// Full chunks of CR LF lines with one byte changed, at every position and for
// every line length up to a dozen: whatever the change, the chunk must come
// out as the literal loop gives it (one full chunk, then the end of file).
TEST(NormaliseChunkTest, OneChangedByteAtEveryPosition) {
  for (std::size_t length = 0; length <= 12; ++length) {
    std::string lines;
    while (lines.size() < 100) lines += rep(length, 'x') + "\r\n";
    const std::string base = lines.substr(0, 100);
    for (std::size_t at = 0; at < 100; ++at) {
      for (char change : {'\r', '\n', 'y', '\xff', '\0'}) {
        std::string chunk = base;
        chunk[at] = change;
        ASSERT_EQ(conv::normalise_chunk(chunk), literal_normalise(chunk))
            << "line length " << length << ", byte " << at << " := " << int(change);
      }
    }
  }
}

TEST(NormaliseChunkTest, NoOutputLongerThanBound) {
  EXPECT_EQ(conv::normalise_chunk(rep(100, '\n')).size(), conv::kMaxChunkOutput);
  EXPECT_EQ(conv::normalise_chunk(rep(99, '\n')), [] {
    std::string s;
    for (int i = 0; i < 99; ++i) s += "\r\n";
    return s;
  }());
  EXPECT_EQ(conv::normalise_chunk(""), "");
}

}  // namespace
