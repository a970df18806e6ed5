// The built program's exit codes and messages when something around it
// fails: an unreadable input, reports answered Ignore or Abort, closed
// standard streams, and two runs in one directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "failure_check.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;
using failure_check::count_of;
using failure_check::shape_of;
using failure_check::small_export;
using testing_util::Child;
using testing_util::read_file;
using testing_util::run_tagconv;
using testing_util::RunResult;
using testing_util::TempDir;
using testing_util::write_file;

std::string repeat(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// Every table the run left agrees with its header: no count above the
// whole rows in the file.
void expect_sound_tables(const fs::path& dir) {
  for (const fs::path& table : failure_check::table_files(dir)) {
    const failure_check::Shape s = shape_of(table);
    EXPECT_TRUE(s.readable) << table;
    EXPECT_EQ(s.count, s.whole_rows) << table;
  }
}

struct Case {
  const char* name;
  std::function<void(const fs::path&)> setup;
  std::string answers;  // after the key press
  int exit_code;
  std::vector<std::string> in_stderr;
};

// A directory where generate creates cr.dbf: one create error, which the
// answers decide.
void blocked_table(const fs::path& dir) {
  write_file(dir / "data.txt", small_export());
  fs::create_directory(dir / "cr.dbf");
}

TEST(ExitCodeTest, EachWayARunEnds) {
  const std::string ignore_all = repeat("i\ny\n", 400);
  const std::string cr_reason = "Error 20: Create error: cr.dbf: Is a directory";
  const std::vector<Case> cases = {
      {"Complete", [](const fs::path& d) { write_file(d / "data.txt", small_export()); }, "", 0, {}},
      // An empty input is an empty run, not an error.
      {"EmptyInput", [](const fs::path& d) { write_file(d / "data.txt", ""); }, "", 0, {}},
      // A directory named data.txt cannot be read: an open error with the
      // system's reason, never an empty run passing for a success.
      {"DirectoryAsInput", [](const fs::path& d) { fs::create_directory(d / "data.txt"); }, "a\n", 2,
       {"Error 21: Open error: data.txt: Is a directory"}},
      {"DirectoryAsInputIgnored", [](const fs::path& d) { fs::create_directory(d / "data.txt"); }, ignore_all, 3,
       {"Error 21: Open error: data.txt: Is a directory", "answered Ignore"}},
      {"Ignored", blocked_table, ignore_all, 3, {cr_reason, "answered Ignore; its files may be incomplete"}},
      {"Aborted", blocked_table, "a\n", 2, {cr_reason}},
      {"InputEndsAtTheReport", blocked_table, "", 2, {cr_reason}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.setup(dir.path());
    const RunResult r = run_tagconv(dir.path(), "\n" + c.answers);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    for (const std::string& text : c.in_stderr) EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    if (c.exit_code == 0) {
      EXPECT_EQ(r.err, "");
    }
    if (c.exit_code == 2) {  // after Abort nothing more is asked
      EXPECT_LE(count_of(r.err, "Abort or Ignore?"), 1) << r.err;
    }
    if (c.exit_code == 3) {
      // The count on standard error is the number of reports answered.
      const int reports = count_of(r.err, "\nError ") + (r.err.starts_with("Error ") ? 1 : 0);
      const std::string said = std::to_string(reports) + (reports == 1 ? " error report was" : " error reports were");
      EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    }
    if (fs::is_regular_file(dir / "data.txt")) expect_sound_tables(dir.path());
  }
}

TEST(ExitCodeTest, EmptyInputGivesEmptyTables) {
  TempDir dir;
  write_file(dir / "data.txt", "");
  const RunResult r = run_tagconv(dir.path(), "\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const char* table : {"data.dbf", "core.dbf", "au.dbf", "af.dbf", "em.dbf"}) {
    ASSERT_TRUE(fs::exists(dir / table)) << table;
    EXPECT_EQ(shape_of(dir / table).count, 0u) << table;
  }
  EXPECT_EQ(read_file(dir / "data2.txt"), "");
}

// Runs the program with some standard descriptors closed; the others read
// answers from a file or write to files outside the working directory.
int run_with_closed(const fs::path& dir, const fs::path& logs, const std::vector<int>& closed,
                    const std::string& answers) {
  write_file(logs / "answers", answers);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open((logs / "answers").c_str(), O_RDONLY);
    const int out = ::open((logs / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open((logs / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    for (int fd : {in, out, err}) ::close(fd);
    for (int fd : closed) ::close(fd);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execl(TAGCONV_BIN, TAGCONV_BIN, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A closed standard descriptor must not be taken by a table: the report
// text would land inside it.
TEST(ExitCodeTest, ClosedStandardStreamsNeverReceiveTables) {
  const std::vector<std::vector<int>> closings = {{0}, {1}, {2}, {1, 2}, {0, 1, 2}};
  for (const std::vector<int>& closed : closings) {
    SCOPED_TRACE(testing::PrintToString(closed));
    TempDir dir, logs;
    // core's memo file cannot be made: the passes that open core report it
    // while other tables stand open.
    write_file(dir / "data.txt", small_export());
    fs::create_directory(dir / "core.dbt");
    // Closed input reads as ended, and the first report is answered Abort;
    // otherwise every report is ignored.
    const int expected = closed.front() == 0 ? 2 : 3;
    EXPECT_EQ(run_with_closed(dir.path(), logs.path(), closed, "\n" + repeat("i\ny\n", 100)), expected);
    for (const fs::path& table : failure_check::table_files(dir.path())) {
      const std::string bytes = read_file(table);
      EXPECT_EQ(bytes.find("Error"), std::string::npos) << table;
      EXPECT_EQ(bytes.find("Abort or Ignore"), std::string::npos) << table;
      EXPECT_EQ(bytes.find("Any key"), std::string::npos) << table;
    }
    expect_sound_tables(dir.path());
    const bool err_open = std::find(closed.begin(), closed.end(), 2) == closed.end();
    if (err_open) {
      EXPECT_NE(read_file(logs / "err").find("core.dbt: Is a directory"), std::string::npos);
    }
  }
}

// A second run while the first holds data.txt writes nothing and says why;
// once the first has ended, a run goes ahead.
TEST(ExitCodeTest, SecondRunInOneDirectoryStaysOut) {
  TempDir dir;
  write_file(dir / "data.txt", small_export());
  Child first({TAGCONV_BIN}, dir.path());
  ASSERT_TRUE(first.wait_for_output("Any key >\n"));  // the first holds the lock from its start

  std::vector<std::string> names_before;
  for (const auto& e : fs::directory_iterator(dir.path())) names_before.push_back(e.path().filename());
  const RunResult second = run_tagconv(dir.path(), "\n");
  EXPECT_EQ(second.exit_code, 4);
  EXPECT_NE(second.err.find("another run is converting in this directory"), std::string::npos) << second.err;
  EXPECT_EQ(second.out, "");
  std::vector<std::string> names_after;
  for (const auto& e : fs::directory_iterator(dir.path())) names_after.push_back(e.path().filename());
  EXPECT_EQ(names_after, names_before);

  first.write("\n");
  const RunResult r = first.finish();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_GT(shape_of(dir / "core.dbf").count, 0u);

  const RunResult third = run_tagconv(dir.path(), "\n");
  EXPECT_EQ(third.exit_code, 0) << third.err;
  EXPECT_EQ(shape_of(dir / "core.dbf").count, 3u);
}

}  // namespace
