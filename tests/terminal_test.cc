// The curses console in a real terminal emulator: tmux runs the program,
// send-keys types, capture-pane reads the screen. Each test has its own tmux
// server (its own socket) and ends it.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"

namespace {

namespace fs = std::filesystem;
using testing_util::read_file;
using testing_util::run_program;
using testing_util::TempDir;
using testing_util::write_file;

constexpr int kRows = 25;
constexpr int kCols = 80;

// The help screen as it stands on rows 0 to 15 (capture-pane drops
// trailing blanks).
const std::vector<std::string> kHelpRows = {
    "",
    "",
    "The data are from ISI's Web-of-Science in the format \"Save to File\".",
    "The program assumes a file with input and with the name \"data.txt\".",
    "",
    "Note that the default \"savedrecs.txt\" is too long a filename for this",
    "program to handle. Rename it into \"data.txt\", please.",
    "",
    "The output is the organization of this information in files which allow for",
    "relational database management (e.g., MS Access) or separate analysis as",
    "spreadsheets. These files are in the dBASE-format.",
    "",
    "The program uses a lot of diskspace which is given free thereafter.",
    "Without sufficient diskspace an error is generated and the routine stops.",
    "",
    "Any key >",
};

const std::string kNoInputRow = std::string(10, ' ') + " There is no file data.txt";
const std::string kRetryRow = std::string(10, ' ') + " Retry? (Y/N)";  // field blank

const std::string kExport =
    "PT J\n"
    "AU Smith, J\n"
    "AF Smith, John\n"
    "TI A title\n"
    "SO A JOURNAL\n"
    "PY 2009\n"
    "WC Mathematics\n"
    "UT ISI:000001\n"
    "ER\n"
    "\n"
    "EF\n";

std::string FindTmux() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    fs::path candidate = fs::path(dir) / "tmux";
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmux_ = FindTmux();
    if (tmux_.empty()) GTEST_SKIP() << "tmux is not installed";
    ::unsetenv("TMUX");
    static std::atomic<int> serial{0};
    socket_ = "tagconv-test-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
  }

  void TearDown() override {
    if (!tmux_.empty() && started_) Tmux({"kill-server"});
  }

  std::string Tmux(std::vector<std::string> args) {
    std::vector<std::string> argv = {tmux_, "-L", socket_, "-f", "/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, dir_.path(), "").out;
  }

  // Starts command in an 80 x 25 pane whose working directory is dir_.
  void Start(const std::string& command) {
    started_ = true;
    Tmux({"new-session", "-d", "-s", "t", "-x", std::to_string(kCols), "-y", std::to_string(kRows), "-c",
          dir_.path().string(), command});
  }

  // Starts the program, its exit code kept in a file beside the test's
  // other files (tmux does not always know a dead pane's status).
  void StartProgram() {
    Start("/bin/sh -c '" + std::string(TAGCONV_BIN) + "; echo $? > " + (ctl_ / "exit.code").string() + "'");
  }

  void Keys(std::vector<std::string> keys) {
    keys.insert(keys.begin(), {"send-keys", "-t", "t"});
    Tmux(keys);
  }
  void Type(const std::string& text) { Tmux({"send-keys", "-t", "t", "-l", text}); }

  std::vector<std::string> Screen() {
    std::vector<std::string> rows;
    std::stringstream text(Tmux({"capture-pane", "-p", "-t", "t"}));
    std::string row;
    while (std::getline(text, row)) rows.push_back(row);
    rows.resize(kRows);
    return rows;
  }

  std::string Show(const std::string& format) {
    std::string value = Tmux({"display-message", "-p", "-t", "t", format});
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }

  // Polls until the condition holds; false after the timeout.
  static bool Eventually(const std::function<bool()>& condition,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  bool WaitForRow(int row, const std::string& text) {
    return Eventually([&] { return Screen()[row] == text; });
  }

  // The program's exit code once it has ended, or "" on timeout.
  std::string ExitCode() {
    std::string code;
    Eventually([&] {
      code = read_file(ctl_ / "exit.code");
      return !code.empty() && code.back() == '\n';
    });
    if (!code.empty() && code.back() == '\n') code.pop_back();
    return code;
  }

  std::string Dump() {
    std::string all;
    for (const std::string& row : Screen()) all += "|" + row + "\n";
    return all;
  }

  void ExpectHelpScreen(const std::vector<std::string>& screen) {
    for (int row = 0; row < kRows; ++row) {
      const std::string expected = row < static_cast<int>(kHelpRows.size()) ? kHelpRows[row] : "";
      EXPECT_EQ(screen[row], expected) << "row " << row;
    }
  }

  std::string tmux_;
  std::string socket_;
  bool started_ = false;
  TempDir dir_;  // the program's working directory
  TempDir ctl_;  // the test's own files
};

// The help screen on rows 1 to 14 and the wait on row 15; then the prompt
// rows at 10 and 11 from column 10, the answer field at column 25, asked
// again with the last answer shown while data.txt is missing.
TEST_F(TerminalTest, HelpScreenAndMissingInputPrompt) {
  StartProgram();
  ASSERT_TRUE(WaitForRow(15, "Any key >")) << Dump();
  ExpectHelpScreen(Screen());
  EXPECT_EQ(Show("#{cursor_y}:#{cursor_x}"), "15:9");

  Keys({"x"});
  ASSERT_TRUE(WaitForRow(10, kNoInputRow)) << Dump();
  std::vector<std::string> screen = Screen();
  for (int row = 0; row < kRows; ++row) {
    const std::string expected = row == 10 ? kNoInputRow : row == 11 ? kRetryRow : "";
    EXPECT_EQ(screen[row], expected) << "row " << row;
  }
  EXPECT_EQ(Show("#{cursor_y}:#{cursor_x}"), "11:25");

  Keys({"y", "Enter"});
  const std::string answered = kRetryRow + "  y";
  ASSERT_TRUE(WaitForRow(11, answered)) << Dump();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  screen = Screen();
  EXPECT_EQ(screen[10], kNoInputRow);
  EXPECT_EQ(screen[11], answered);
  EXPECT_FALSE(fs::exists(ctl_ / "exit.code"));  // still asking
  EXPECT_EQ(Show("#{cursor_y}:#{cursor_x}"), "11:25");

  // Backspace blanks the field; Enter alone keeps what it shows.
  Keys({"BSpace", "Enter"});
  ASSERT_TRUE(WaitForRow(11, kRetryRow)) << Dump();
  Keys({"N"});
  ASSERT_TRUE(WaitForRow(11, kRetryRow + "  N")) << Dump();
  Keys({"Enter"});
  EXPECT_EQ(ExitCode(), "0");
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

// data.txt put in place while the prompt waits: Enter goes on to the run.
TEST_F(TerminalTest, InputPutInPlaceWhileThePromptWaitsGoesOn) {
  StartProgram();
  ASSERT_TRUE(WaitForRow(15, "Any key >")) << Dump();
  Keys({"Enter"});
  ASSERT_TRUE(WaitForRow(11, kRetryRow)) << Dump();
  write_file(dir_ / "data.txt", kExport);
  Keys({"Enter"});
  EXPECT_EQ(ExitCode(), "0");
  EXPECT_TRUE(fs::exists(dir_ / "data2.txt"));
  EXPECT_TRUE(fs::exists(dir_ / "core.dbf"));
}

// With data.txt present nothing is written after the key press until a step
// clears the screen; an error report is drawn all the same, on the bottom
// rows, though console output is off, and is answered there.
TEST_F(TerminalTest, ErrorReportDrawnWhileConsoleOutputIsOff) {
  write_file(dir_ / "data.txt", kExport);
  fs::create_directory(dir_ / "data.dbf");  // the first table cannot be created
  StartProgram();
  ASSERT_TRUE(WaitForRow(15, "Any key >")) << Dump();
  Keys({"Enter"});
  ASSERT_TRUE(WaitForRow(kRows - 1, "Abort or Ignore? (A/I)")) << Dump();
  std::vector<std::string> screen = Screen();
  for (int row = 0; row < kRows - 3; ++row)
    EXPECT_EQ(screen[row], row < 16 ? kHelpRows[row] : "") << "row " << row;
  EXPECT_EQ(screen[kRows - 3].rfind("Error 20: ", 0), 0u) << Dump();
  EXPECT_NE(screen[kRows - 3].find("data.dbf"), std::string::npos) << Dump();

  Keys({"i"});
  ASSERT_TRUE(WaitForRow(kRows - 1, "Ignore: are you sure? (Y/N)")) << Dump();
  Keys({"n"});
  ASSERT_TRUE(WaitForRow(kRows - 1, "Abort or Ignore? (A/I)")) << Dump();
  // Ignore, confirmed: the next step reports that data cannot be opened.
  Keys({"I"});
  ASSERT_TRUE(WaitForRow(kRows - 1, "Ignore: are you sure? (Y/N)")) << Dump();
  Keys({"Y"});
  ASSERT_TRUE(Eventually([&] { return Screen()[kRows - 3].rfind("Error 21: ", 0) == 0; })) << Dump();
  EXPECT_EQ(Screen()[15], "Any key >");
  Keys({"a"});
  EXPECT_EQ(ExitCode(), "2");
  EXPECT_TRUE(fs::exists(dir_ / "au.dbf"));  // written before the Abort, kept
}

struct EndCase {
  const char* name;
  bool input_present;
  bool dbf_blocked;                 // data.dbf a directory: a report to answer
  std::vector<std::string> keys;    // sent once "Any key >" shows
  const char* wait_row_text;        // then, after this text shows on the screen
  std::vector<std::string> finish;  // these keys end the run (empty: SIGTERM)
  const char* rc;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class TerminalEndTest : public TerminalTest, public ::testing::WithParamInterface<EndCase> {};

// However the run ends, the shell that started it gets a usable terminal
// back: the same terminal modes as before, and its own screen.
TEST_P(TerminalEndTest, TerminalIsRestored) {
  const EndCase& c = GetParam();
  if (c.input_present) write_file(dir_ / "data.txt", kExport);
  if (c.dbf_blocked) fs::create_directory(dir_ / "data.dbf");
  const std::string ctl = ctl_.path().string();
  auto screen_holds = [&](const std::string& text) {
    for (const std::string& row : Screen())
      if (row.find(text) != std::string::npos) return true;
    return false;
  };
  auto row_is = [&](const std::string& text) {
    for (const std::string& row : Screen())
      if (row == text) return true;
    return false;
  };
  Start("/bin/sh");
  ASSERT_TRUE(Eventually([&] { return !Screen()[0].empty(); })) << Dump();  // the shell's prompt
  Type("stty -g > " + ctl + "/before.stty; sh -c 'echo $$ > " + ctl + "/tagconv.pid; exec " +
       std::string(TAGCONV_BIN) + "'");
  Keys({"Enter"});
  ASSERT_TRUE(Eventually([&] { return Screen()[15] == "Any key >"; })) << Dump();
  const pid_t pid = std::stoi(read_file(ctl_ / "tagconv.pid"));
  ASSERT_GT(pid, 1);
  if (!c.keys.empty()) Keys(c.keys);
  ASSERT_TRUE(Eventually([&] { return screen_holds(c.wait_row_text); })) << Dump();
  if (c.finish.empty()) {
    ::kill(pid, SIGTERM);
  } else {
    Keys(c.finish);
  }
  // Gone, and reaped by the shell; then ask the shell how it ended. (A
  // shell drops the rest of a command line that Ctrl-C ended, hence a
  // second line.)
  ASSERT_TRUE(Eventually([&] { return ::kill(pid, 0) != 0; })) << Dump();
  Type("echo \"rc=$?\"; stty -g > " + ctl + "/after.stty; echo done");
  Keys({"Enter"});
  ASSERT_TRUE(Eventually([&] { return fs::exists(ctl_ / "after.stty") && row_is("done"); })) << Dump();
  const std::string screen = Dump();
  EXPECT_NE(screen.find("|rc=" + std::string(c.rc) + "\n"), std::string::npos) << screen;
  // The shell's own screen is back: the command line typed before the run,
  // and no trace of the program's screen.
  EXPECT_NE(screen.find("before.stty"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Any key >"), std::string::npos) << screen;
  if (std::string(c.rc) == "2") {
    EXPECT_NE(screen.find("tagconv: aborted: Error 20: "), std::string::npos) << screen;
  }
  EXPECT_FALSE(read_file(ctl_ / "before.stty").empty());
  EXPECT_EQ(read_file(ctl_ / "after.stty"), read_file(ctl_ / "before.stty"));
  // And the terminal echoes what is typed again.
  Type("echo typed-after-run");
  Keys({"Enter"});
  EXPECT_TRUE(Eventually([&] {
    int seen = 0;
    for (const std::string& row : Screen()) seen += row.find("typed-after-run") != std::string::npos;
    return seen >= 2;  // the echoed command line and its output
  })) << Dump();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, TerminalEndTest,
    ::testing::Values(EndCase{"Complete", true, false, {}, "Any key >", {"Enter"}, "0"},
                      EndCase{"Declined", false, false, {"Enter"}, "Retry? (Y/N)", {"n", "Enter"}, "0"},
                      EndCase{"CtrlCAtKeyWait", true, false, {}, "Any key >", {"C-c"}, "130"},
                      EndCase{"CtrlCAtPrompt", false, false, {"Enter"}, "Retry? (Y/N)", {"C-c"}, "130"},
                      EndCase{"Terminated", false, false, {"Enter"}, "Retry? (Y/N)", {}, "143"},
                      EndCase{"Abort", true, true, {"Enter"}, "Abort or Ignore? (A/I)", {"a"}, "2"}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

}  // namespace
