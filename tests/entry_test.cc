// The entry procedure end to end: the real program in a fresh directory,
// its input and output through pipes (the plain console).
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "converter/passes.h"
#include "run_program.h"
#include "runtime/console.h"
#include "runtime/runtime.h"

namespace {

namespace fs = std::filesystem;
using testing_util::Child;
using testing_util::read_file;
using testing_util::run_tagconv;
using testing_util::RunResult;
using testing_util::TempDir;
using testing_util::write_file;

const std::string kHelpScreen =
    "\n"
    "The data are from ISI's Web-of-Science in the format \"Save to File\".\n"
    "The program assumes a file with input and with the name \"data.txt\".\n"
    "\n"
    "Note that the default \"savedrecs.txt\" is too long a filename for this \n"
    "program to handle. Rename it into \"data.txt\", please.\n"
    "\n"
    "The output is the organization of this information in files which allow for \n"
    "relational database management (e.g., MS Access) or separate analysis as \n"
    "spreadsheets. These files are in the dBASE-format.\n"
    "\n"
    "The program uses a lot of diskspace which is given free thereafter.\n"
    "Without sufficient diskspace an error is generated and the routine stops.\n"
    "\n"
    "Any key >\n";

const std::string kPrompt =
    " There is no file data.txt\n"
    " Retry? (Y/N) \n";

// A small export of two records.
const std::string kExport =
    "FN Thomson Reuters Web of Knowledge\n"
    "VR 1.0\n"
    "PT J\n"
    "AU Smith, J\n"
    "   Jones, AB\n"
    "AF Smith, John\n"
    "   Jones, Anna B.\n"
    "TI A short title\n"
    "   over two lines\n"
    "SO JOURNAL OF TESTS\n"
    "LA English\n"
    "DT Article\n"
    "DE one; two; three\n"
    "ID FOUR; FIVE\n"
    "AB An abstract.\n"
    "C1 [Smith, J; Jones, AB] Univ Test, Dept X, Town, England.\n"
    "RP Smith, J (reprint author), Univ Test, Dept X, Town, England.\n"
    "EM j.smith@test.example\n"
    "CR Doe J, 2001, J TESTS, V1, P2\n"
    "   Roe R, 1999, J OTHER, V3, P4, DOI 10.1000/xyz\n"
    "NR 2\n"
    "TC 5\n"
    "PU TEST PUBL\n"
    "SN 0000-0000\n"
    "J9 J TESTS\n"
    "PD JAN\n"
    "PY 2009\n"
    "VL 12\n"
    "IS 3\n"
    "BP 100\n"
    "EP 110\n"
    "PG 11\n"
    "SC Testing\n"
    "WC Computer Science, Theory & Methods; Mathematics\n"
    "UT ISI:000001\n"
    "ER\n"
    "\n"
    "PT J\n"
    "AU Roe, R\n"
    "TI Second\n"
    "SO OTHER JOURNAL\n"
    "PY 2010\n"
    "WC Physics, Applied\n"
    "UT ISI:000002\n"
    "ER\n"
    "\n"
    "EF\n";

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string Repeat(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// Every file of a directory with its bytes and modification time.
struct Entry {
  std::string bytes;
  fs::file_time_type written;
  bool operator==(const Entry&) const = default;
};
std::map<std::string, Entry> Snapshot(const fs::path& dir) {
  std::map<std::string, Entry> all;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    all[name] = Entry{entry.is_regular_file() ? read_file(entry.path()) : "<dir>", fs::last_write_time(entry.path())};
  }
  return all;
}

// Products of an earlier run, dated an hour back so that a rewrite with the
// same bytes still shows.
void PlantEarlierRun(const fs::path& dir) {
  for (const char* name : {"data2.txt", "core.dbf", "core.dbt", "au.dbf", "data.dbf", "cs.dbf", "wc10.vec"}) {
    write_file(dir / name, std::string("earlier ") + name + "\r\n");
    fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
}

TEST(EntryTest, HelpScreenThenKeyWaitAndNothingMoreWithInputPresent) {
  TempDir dir;
  write_file(dir / "data.txt", kExport);
  RunResult r = run_tagconv(dir.path(), "\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, kHelpScreen);
  EXPECT_EQ(r.err, "");
}

// The key is not used: without one, the run goes on all the same.
TEST(EntryTest, EndOfInputAtTheKeyWaitGoesOn) {
  TempDir dir;
  write_file(dir / "data.txt", kExport);
  RunResult r = run_tagconv(dir.path(), "");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, kHelpScreen);
  EXPECT_TRUE(fs::exists(dir / "data2.txt"));
}

struct DeclineCase {
  const char* answers;  // after the key
  int prompts;          // how often the two prompt rows are written
};

void PrintTo(const DeclineCase& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.answers)); }

class DeclineTest : public ::testing::TestWithParam<DeclineCase> {};

// n or N ends the run at once: exit code 0, and neither the products of an
// earlier run nor anything else in the directory changes.
TEST_P(DeclineTest, EndsWithZeroAndTouchesNoFile) {
  TempDir dir;
  PlantEarlierRun(dir.path());
  const auto before = Snapshot(dir.path());
  RunResult r = run_tagconv(dir.path(), std::string("\n") + GetParam().answers);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, kHelpScreen + Repeat(kPrompt, GetParam().prompts));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Snapshot(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Answers, DeclineTest,
                         ::testing::Values(DeclineCase{"n\n", 1}, DeclineCase{"N\n", 1},
                                           DeclineCase{"no\n", 1},
                                           // Any other answer, a blank included, asks again
                                           // while data.txt is missing.
                                           DeclineCase{"y\nN\n", 2}, DeclineCase{"Y\n\nx\n n\nn\n", 5}));

// Nobody can answer: the run fails with 1, says why, and writes nothing.
TEST(EntryTest, EndOfInputAtThePromptFailsWithOneAndWritesNothing) {
  for (const char* input : {"", "\n", "\ny\n", "\n\n\n"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(input)));
    TempDir dir;
    PlantEarlierRun(dir.path());
    const auto before = Snapshot(dir.path());
    RunResult r = run_tagconv(dir.path(), input);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("data.txt"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.rfind(kHelpScreen + kPrompt, 0), 0u) << r.out;
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

// data.txt put in place while the prompt waits: any answer but n or N,
// Enter alone included, lets the run go on to the conversion.
TEST(EntryTest, InputPutInPlaceWhileThePromptWaitsGoesOn) {
  for (const char* answer : {"y\n", "\n", "x\n"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(answer)));
    TempDir dir;
    Child child({TAGCONV_BIN}, dir.path());
    child.write("\n");
    ASSERT_TRUE(child.wait_for_output(kPrompt)) << child.out();
    EXPECT_FALSE(fs::exists(dir / "data2.txt"));
    write_file(dir / "data.txt", kExport);
    child.write(answer);
    RunResult r = child.finish();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, kHelpScreen + kPrompt);
    EXPECT_TRUE(fs::exists(dir / "data2.txt"));
    EXPECT_TRUE(fs::exists(dir / "core.dbf"));
  }
}

// A table whose file cannot be created: data.dbf is a directory (chmod does
// not stop root), so creating the first table of the run raises a report.
class ErrorReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "data.txt", kExport);
    fs::create_directory(dir_ / "data.dbf");
  }
  RunResult Run(const std::string& answers) { return run_tagconv(dir_.path(), "\n" + answers); }
  TempDir dir_;
};

TEST_F(ErrorReportTest, AbortEndsWithTwoAndKeepsWhatWasWritten) {
  for (const char* answers : {"a\n", "A\n", ""}) {  // end of input means Abort
    SCOPED_TRACE(testing::PrintToString(std::string(answers)));
    fs::remove(dir_ / "data2.txt");
    RunResult r = Run(answers);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, kHelpScreen);
    EXPECT_EQ(r.err.rfind("Error ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("data"), std::string::npos) << r.err;
    EXPECT_EQ(Count(r.err, "\nAbort or Ignore? (A/I)\n"), 1) << r.err;
    EXPECT_EQ(Count(r.err, "Ignore: are you sure? (Y/N)"), 0) << r.err;
    // The normalised copy was written before the failure and stays; the run
    // stopped before the next table.
    EXPECT_EQ(read_file(dir_ / "data2.txt").substr(0, 10), "FN Thomson");
    EXPECT_FALSE(fs::exists(dir_ / "au.dbf"));
  }
}

TEST_F(ErrorReportTest, IgnoreNotConfirmedAsksTheFirstQuestionAgain) {
  RunResult r = Run("i\nn\nx\na\n");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(Count(r.err, "Abort or Ignore? (A/I)\n"), 3) << r.err;
  EXPECT_EQ(Count(r.err, "Ignore: are you sure? (Y/N)\n"), 1) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "au.dbf"));
}

// Ignore, confirmed, goes on with the next operation: the tables after data
// are created. The later steps that need data report in turn, and the next
// answer, Abort, ends the run there.
TEST_F(ErrorReportTest, IgnoreConfirmedGoesOn) {
  RunResult r = Run("i\ny\na\n");
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_EQ(Count(r.err, "Ignore: are you sure? (Y/N)\n"), 1) << r.err;
  EXPECT_EQ(Count(r.err, "Abort or Ignore? (A/I)\n"), 2) << r.err;
  for (const char* table : {"au.dbf", "af.dbf", "em.dbf", "cs.dbf", "cr.dbf", "core.dbf", "csau.dbf"})
    EXPECT_TRUE(fs::exists(dir_ / table)) << table;
}

uint32_t Le(const std::string& bytes, size_t at, int size) {
  uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// A complete run: exit code 0, and every table closed properly, its header
// counting exactly the rows the file holds.
TEST(EntryTest, CompleteRunEndsWithZeroAndEveryTableClosed) {
  TempDir dir;
  write_file(dir / "data.txt", kExport);
  RunResult r = run_tagconv(dir.path(), "\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  int tables = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().extension() != ".dbf") continue;
    ++tables;
    const std::string bytes = read_file(entry.path());
    SCOPED_TRACE(entry.path().filename().string());
    ASSERT_GE(bytes.size(), 32u);
    const uint32_t rows = Le(bytes, 4, 4);
    const uint32_t header = Le(bytes, 8, 2);
    const uint32_t record = Le(bytes, 10, 2);
    EXPECT_EQ(bytes.size(), header + uint64_t(rows) * record);
  }
  EXPECT_GE(tables, 8);
  EXPECT_GT(Le(read_file(dir / "core.dbf"), 4, 4), 0u);
}

std::set<std::string> OpenFiles() {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = fs::read_symlink(entry.path(), ec).string();
    if (target.starts_with("/proc/")) continue;  // the listing's own descriptor
    names.insert(entry.path().filename().string() + " " + target);
  }
  return names;
}

// In the same process: after tagconv returns no work area holds a table and
// no file it opened is left open but data.txt, whose lock the runtime holds
// to its own end; then that is closed too.
TEST(EntryTest, CompleteRunLeavesNoTableOrFileOpen) {
  TempDir dir;
  write_file(dir / "data.txt", kExport);
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::fputs("\n", in);
  std::rewind(in);
  const fs::path home = fs::current_path();
  fs::current_path(dir.path());
  int exit_code = -1;
  std::set<std::string> before, after, at_end;
  {
    auto console = rt::make_plain_console(in, out, out);
    rt::Runtime runtime(console.get());
    before = OpenFiles();
    exit_code = conv::tagconv(runtime);
    after = OpenFiles();
    for (int area = 1; area <= rt::kWorkAreas; ++area) EXPECT_FALSE(runtime.area(area).is_open()) << area;
    EXPECT_FALSE(runtime.channels().alternate.is_open());
  }
  at_end = OpenFiles();
  fs::current_path(home);
  std::fclose(in);
  std::fclose(out);
  EXPECT_EQ(exit_code, 0);
  std::set<std::string> held;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::inserter(held, held.end()));
  ASSERT_EQ(held.size(), 1u) << testing::PrintToString(held);
  EXPECT_TRUE(held.begin()->ends_with("/data.txt")) << *held.begin();
  EXPECT_EQ(at_end, before);
}

}  // namespace
