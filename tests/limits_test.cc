// Real limits instead of injected faults: a file-size limit set on the
// child process, and a small file system that fills up (where the test runs
// as root and may mount one). The run must end with a report and an honest
// exit code, never be killed, and leave tables whose headers count no row
// the file lacks.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "failure_check.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;
using failure_check::count_of;
using testing_util::Child;
using testing_util::RunResult;
using testing_util::TempDir;

// About 90 KB of export: data2.txt about as much, the line table over 1 MB.
std::string large_export() {
  std::string text;
  for (int i = 0; i < 60; ++i) text += failure_check::small_export();
  return text;
}

std::string ignore_answers(int times) {
  std::string all = "\n";  // the key press
  for (int i = 0; i < times; ++i) all += "i\ny\n";
  return all;
}

struct Limit {
  const char* name;
  long bytes;            // the limit
  const char* failing;   // the file that meets it first
};

// What every limited run must show, for either answer.
void expect_honest_end(const RunResult& r, bool abort, const fs::path& dir, const std::string& input,
                       const std::string& failing, const std::string& reason) {
  EXPECT_EQ(r.signal, 0) << "killed";
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, abort ? 2 : 3) << r.err.substr(0, 2000);
  EXPECT_NE(r.err.find(failing + ": " + reason), std::string::npos) << r.err.substr(0, 2000);
  if (abort) {
    EXPECT_EQ(count_of(r.err, "Abort or Ignore?"), 1);
  }
  EXPECT_EQ(testing_util::read_file(dir / "data.txt"), input);
  EXPECT_EQ(failure_check::scratch_files(dir), std::vector<std::string>{});
  for (const fs::path& table : failure_check::table_files(dir)) {
    const failure_check::Shape s = failure_check::shape_of(table);
    EXPECT_TRUE(s.readable) << table;
    EXPECT_LE(s.count, s.whole_rows) << table;
  }
}

// The limit is set by the shell that then becomes the program, so it holds
// for the program alone.
TEST(LimitsTest, FileSizeLimitIsAWriteError) {
  const std::string input = large_export();
  const Limit limits[] = {
      {"NormalisedCopy", 64 * 1024, "data2.txt"},
      {"LineTable", 512 * 1024, "data.dbf"},
  };
  for (const Limit& limit : limits) {
    for (bool abort : {true, false}) {
      SCOPED_TRACE(std::string(limit.name) + (abort ? " abort" : " ignore"));
      TempDir dir;
      testing_util::write_file(dir / "data.txt", input);
      const std::string blocks = std::to_string(limit.bytes / 512);
      Child child({"/bin/sh", "-c", "ulimit -f " + blocks + " && exec " TAGCONV_BIN}, dir.path());
      child.write(abort ? "\na\n" : ignore_answers(2000));
      const RunResult r = child.finish();
      expect_honest_end(r, abort, dir.path(), input, limit.failing, std::strerror(EFBIG));
    }
  }
}

// A small tmpfs mounted over a fresh directory for the scope.
class SmallFileSystem {
 public:
  SmallFileSystem(const fs::path& where, long bytes) : where_(where) {
    const std::string options = "size=" + std::to_string(bytes);
    mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  fs::path where_;
  bool mounted_ = false;
  std::string error_;
};

TEST(LimitsTest, FullFileSystemIsAWriteError) {
  const std::string input = large_export();
  const Limit limits[] = {
      {"NormalisedCopy", 160 * 1024, "data2.txt"},
      {"LineTable", 640 * 1024, "data.dbf"},
  };
  for (const Limit& limit : limits) {
    for (bool abort : {true, false}) {
      SCOPED_TRACE(std::string(limit.name) + (abort ? " abort" : " ignore"));
      TempDir dir;
      SmallFileSystem small(dir.path(), limit.bytes);
      if (!small.mounted()) GTEST_SKIP() << "cannot mount a small file system here (" << small.error() << ")";
      testing_util::write_file(dir / "data.txt", input);
      const RunResult r = testing_util::run_tagconv(dir.path(), abort ? "\na\n" : ignore_answers(2000));
      expect_honest_end(r, abort, dir.path(), input, limit.failing, std::strerror(ENOSPC));
    }
  }
}

}  // namespace
