// Files written side by side by a few threads must come out as the same
// jobs run one after another on one channel leave them: the same files and
// bytes, the same reports asked in the same order on the caller's thread,
// a job's exception in its place among them, and nothing opened once a
// report has been answered Abort.
#include "runtime/file_writers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"
#include "runtime/channels.h"
#include "runtime/error.h"
#include "runtime/sysfile.h"
#include "watchdog.h"

namespace {

namespace fs = std::filesystem;
using rt::sys::Op;

// What one job does: writes the file `name` (created empty when there are
// no lines), then may throw.
struct FileJob {
  int number = 0;  // the number in the file's name, counted from 1
  std::string name;
  std::vector<std::string> lines;
  bool off = false;  // the lines are given with the channel switched off
  bool throws = false;
};

rt::FileWriters::Job as_job(const FileJob& f) {
  return [f](rt::Channel& channel) {
    channel.set_file(f.name);
    channel.set_on(!f.off);
    for (const std::string& line : f.lines) channel.line(line);
    channel.set_on(false);
    channel.set_file("");
    if (f.throws) throw std::runtime_error("job " + std::to_string(f.number) + " failed");
  };
}

// Names with and without an extension, texts of every length (a long one
// goes out past the channel's buffer), empty lines, odd bytes, and files
// left empty.
std::vector<FileJob> varied_jobs(int count) {
  std::vector<FileJob> jobs;
  for (int k = 1; k <= count; ++k) {
    FileJob f;
    f.number = k;
    const std::string n = std::to_string(k);
    switch (k % 5) {
      case 0: f.name = "text" + n; break;  // the default extension is added
      case 1: f.name = "t" + n + ".dat"; break;
      default: f.name = "text" + n + ".txt"; break;
    }
    switch (k % 4) {
      case 0: break;  // an empty file
      case 1: f.lines = {"abstract " + n + std::string(size_t(k % 97), char('a' + k % 26))}; break;
      case 2: f.lines = {""}; break;
      case 3:
        for (int i = 0; i < k % 5 + 2; ++i) f.lines.push_back("line " + std::to_string(i) + " of " + n);
        break;
    }
    if (k % 17 == 0) f.off = true;
    if (k % 250 == 7) f.lines.push_back(std::string(70000 + size_t(k), 'x'));
    if (k % 300 == 11) f.lines.push_back(std::string("\r\n\t\0\xff\x80 end", 11));
    jobs.push_back(std::move(f));
  }
  return jobs;
}

// The name the job's file gets on a ".txt" channel.
std::string file_name(const FileJob& f) { return fs::path(f.name).has_extension() ? f.name : f.name + ".txt"; }

// The number in a file's name ("text12.txt" is 12).
int number_of(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  const size_t at = name.find_first_of("0123456789");
  return at == std::string::npos ? 0 : std::atoi(name.c_str() + at);
}

std::string shown(const rt::Report& r) { return std::to_string(r.code) + " " + r.description + ": " + r.detail; }

using Files = std::map<std::string, std::string>;  // name -> bytes

Files files_in(const fs::path& dir) {
  Files files;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    files[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

// "" when both hold the same files with the same bytes; else the first
// difference, short enough to read.
std::string first_difference(const Files& want, const Files& got) {
  for (const auto& [name, bytes] : want) {
    const auto it = got.find(name);
    if (it == got.end()) return name + " is missing";
    if (it->second != bytes) {
      return name + " holds " + std::to_string(it->second.size()) + " bytes, not the " + std::to_string(bytes.size()) +
             " expected (or differs)";
    }
  }
  for (const auto& [name, bytes] : got) {
    if (!want.contains(name)) return name + " should not be there";
  }
  return "";
}

// Which operations fail: (file number, operation) -> fail?
using Faults = std::function<bool(int number, Op op)>;

// How a run went.
struct Outcome {
  std::vector<std::string> asked;  // the reports, in the order asked
  std::string thrown;              // what came out of the run, "" if nothing
  Files files;
  int asked_after_abort = 0;
  int opened_after_abort = 0;  // opens and creates the hook saw once Abort was answered
  int asked_elsewhere = 0;     // reports asked on another thread than the caller's
};

class FileWritersTest : public ::testing::Test {
 protected:
  FileWritersTest() : home_(fs::current_path()) {}
  ~FileWritersTest() override { fs::current_path(home_); }

  // The jobs run in turn on one channel, as the program did before.
  Outcome one_after_another(const std::vector<FileJob>& jobs, const Faults& faults,
                            rt::Choice choice = rt::Choice::Ignore, const std::string& ext = ".txt",
                            const std::string& line_break = "\n") {
    return run(one_by_one_.path(), faults, choice, [&] {
      rt::Channel channel(ext, line_break);
      for (const FileJob& f : jobs) as_job(f)(channel);
    });
  }

  // The same jobs given to the writers.
  Outcome side_by_side(const std::vector<FileJob>& jobs, const Faults& faults, rt::Choice choice = rt::Choice::Ignore,
                       const std::string& ext = ".txt", const std::string& line_break = "\n") {
    return run(side_by_side_.path(), faults, choice, [&] {
      const rt::Channel like(ext, line_break);
      rt::FileWriters writers(like);
      for (const FileJob& f : jobs) writers.post(as_job(f));
      writers.finish();
    });
  }

  // Runs the jobs in an emptied dir with the faults and the answer given;
  // the hook and the handler stay until the writers are gone (their
  // destructor returned).
  Outcome run(const fs::path& dir, const Faults& faults, rt::Choice choice, const std::function<void()>& jobs) {
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    fs::current_path(dir);
    std::mutex mu;  // guards out.asked, in case a report is asked off the caller's thread
    Outcome out;
    std::atomic<bool> aborted = false;
    std::atomic<int> asked_after_abort = 0;
    std::atomic<int> opened_after_abort = 0;
    std::atomic<int> asked_elsewhere = 0;
    const std::thread::id caller = std::this_thread::get_id();
    {
      const testing_util::Watchdog watchdog("a run did not end");
      const rt::sys::FaultHook previous = rt::sys::set_fault_hook([&](Op op, const std::string& path, size_t*) {
        if (aborted && (op == Op::Open || op == Op::Create)) ++opened_after_abort;
        if (!faults(number_of(path), op)) return 0;
        return op == Op::Write ? ENOSPC : EIO;
      });
      rt::ScopedReportHandler handler([&](const rt::Report& r) {
        if (std::this_thread::get_id() != caller) ++asked_elsewhere;
        if (aborted) ++asked_after_abort;
        {
          std::lock_guard lock(mu);
          out.asked.push_back(shown(r));
        }
        if (choice == rt::Choice::Abort) {
          aborted = true;
          // A thread that could open a file while the answer is being given
          // gets time to do it.
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return choice;
      });
      try {
        jobs();
      } catch (const rt::RunAborted&) {
        out.thrown = "RunAborted";
      } catch (const std::exception& e) {
        out.thrown = e.what();
      }
      rt::sys::set_fault_hook(previous);
    }
    std::lock_guard lock(mu);
    out.asked_after_abort = asked_after_abort;
    out.opened_after_abort = opened_after_abort;
    out.asked_elsewhere = asked_elsewhere;
    fs::current_path(home_);
    out.files = files_in(dir);
    return out;
  }

  static bool none(int, Op) { return false; }

 private:
  testing_util::TempDir one_by_one_;
  testing_util::TempDir side_by_side_;
  fs::path home_;
};

TEST_F(FileWritersTest, LeaveTheFilesAndBytesOfAWriteOneAfterAnother) {
  const std::vector<FileJob> jobs = varied_jobs(2000);
  struct Like {
    const char* ext;
    const char* line_break;
  };
  // Both channels' line breaks and extensions reach the writers' channels.
  for (const Like like : {Like{".txt", "\n"}, Like{".prn", "\r\n"}}) {
    SCOPED_TRACE(like.ext);
    const Outcome want = one_after_another(jobs, none, rt::Choice::Ignore, like.ext, like.line_break);
    const Outcome got = side_by_side(jobs, none, rt::Choice::Ignore, like.ext, like.line_break);
    ASSERT_EQ(want.files.size(), jobs.size());
    EXPECT_EQ(first_difference(want.files, got.files), "");
    EXPECT_EQ(got.thrown, "");
    EXPECT_EQ(got.asked, std::vector<std::string>{});
  }
}

TEST_F(FileWritersTest, AskReportsInTheOrderOfAWriteOneAfterAnother) {
  const std::vector<FileJob> jobs = varied_jobs(2000);
  // Every 7th file cannot be created, every 11th meets a full disk.
  const Faults faults = [](int n, Op op) {
    return (op == Op::Create && n % 7 == 0) || (op == Op::Write && n % 11 == 0);
  };
  const Outcome want = one_after_another(jobs, faults);
  const Outcome got = side_by_side(jobs, faults);
  ASSERT_GT(want.asked.size(), 300u);
  ASSERT_EQ(got.asked.size(), want.asked.size());
  for (size_t i = 0; i < want.asked.size(); ++i) {
    ASSERT_EQ(got.asked[i], want.asked[i]) << "report " << i;
  }
  EXPECT_EQ(got.asked_elsewhere, 0);
  EXPECT_EQ(got.thrown, "");
  EXPECT_EQ(first_difference(want.files, got.files), "");
}

// The first report, a create failing at file k, is answered Abort while the
// threads are busy with the files after it. Files after k that fail to be
// created too would ask reports if anything were still asked.
TEST_F(FileWritersTest, AbortStopsTheReportsAndTheFilesAfterIt) {
  const std::vector<FileJob> jobs = varied_jobs(600);
  const Files whole = one_after_another(jobs, none).files;
  for (int round = 0; round < 20; ++round) {
    const int k = 1 + round * 31 % 590;
    SCOPED_TRACE("abort at file " + std::to_string(k));
    const Faults faults = [k](int n, Op op) { return op == Op::Create && n >= k && (n - k) % 5 == 0; };
    const Outcome got = side_by_side(jobs, faults, rt::Choice::Abort);
    EXPECT_EQ(got.thrown, "RunAborted");
    ASSERT_EQ(got.asked.size(), 1u);
    const std::string report = std::to_string(rt::kErrCreate) + " Create error: " + file_name(jobs[size_t(k) - 1]);
    EXPECT_TRUE(got.asked[0].starts_with(report + ": ")) << got.asked[0];
    EXPECT_EQ(got.asked_after_abort, 0);
    EXPECT_EQ(got.opened_after_abort, 0);
    EXPECT_EQ(got.asked_elsewhere, 0);
    // Every file before k was written whole before its report came up; a
    // later file is whole or was never created.
    for (const FileJob& f : jobs) {
      const std::string name = file_name(f);
      const auto it = got.files.find(name);
      if (f.number < k) {
        ASSERT_NE(it, got.files.end()) << name;
      } else if ((f.number - k) % 5 == 0) {
        EXPECT_EQ(it, got.files.end()) << name;
      }
      if (it != got.files.end()) {
        EXPECT_EQ(it->second, whole.at(name)) << name;
      }
    }
  }
}

// A job's own failure comes out of post() or finish() in its turn: after the
// reports of the jobs given before it and its own, before those after it.
TEST_F(FileWritersTest, AJobsExceptionComesInItsTurn) {
  const Faults faults = [](int n, Op op) {
    return (op == Op::Create && n % 7 == 0) || (op == Op::Write && n % 11 == 0);
  };
  const int count = 1000;
  // Job 14's own create fails: its report comes before its exception.
  for (const int thrower : {1, 14, 500, count}) {
    SCOPED_TRACE("job " + std::to_string(thrower) + " throws");
    std::vector<FileJob> jobs = varied_jobs(count);
    jobs[size_t(thrower) - 1].throws = true;
    const Outcome want = one_after_another(jobs, faults);
    const Outcome got = side_by_side(jobs, faults);
    EXPECT_EQ(want.thrown, "job " + std::to_string(thrower) + " failed");
    EXPECT_EQ(got.thrown, want.thrown);
    EXPECT_EQ(got.asked, want.asked);
    EXPECT_EQ(got.asked_elsewhere, 0);
    // The files before it are all there; those after it may be.
    for (const auto& [name, bytes] : want.files) {
      const auto it = got.files.find(name);
      ASSERT_NE(it, got.files.end()) << name;
      EXPECT_EQ(it->second, bytes) << name;
    }
    for (const auto& [name, bytes] : got.files) {
      if (!want.files.contains(name)) {
        EXPECT_GT(number_of(name), thrower) << name;
      }
    }
  }
}

}  // namespace
