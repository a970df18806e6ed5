// Every system file operation made to fail in turn, through the runtime's
// file layer: each operation on each file, at its first and its last call,
// once or from then on (a full disk). Two sequences are tried: a whole run
// of the program, and a table with memos packed and indexed in sorted runs
// (the parts of the runtime a small run does not reach). Whatever fails, the
// run must say so in its exit code, leave data.txt as it was, leave no
// scratch file, close every table with a header that agrees with its rows,
// and keep each table with its own memo file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "converter/passes.h"
#include "failure_check.h"
#include "run_program.h"
#include "runtime/console.h"
#include "runtime/index.h"
#include "runtime/run.h"
#include "runtime/sysfile.h"
#include "runtime/text.h"

namespace {

namespace fs = std::filesystem;
using rt::sys::Op;

// Answers every report with one choice and notes what it was asked.
class AnsweringConsole final : public rt::Console {
 public:
  explicit AnsweringConsole(rt::Choice choice) : choice_(choice) {}
  void clear() override {}
  void line(std::string_view) override {}
  void wait_key(std::string_view) override {}
  void write_at(int, int, std::string_view) override {}
  bool read_field(int, int, std::string&) override { return false; }
  rt::Choice report(const rt::Report& report) override {
    if (aborted_) ++asked_after_abort;
    reports.push_back(report);
    aborted_ = choice_ == rt::Choice::Abort;
    return choice_;
  }
  bool aborted() const { return aborted_; }
  std::vector<rt::Report> reports;
  int asked_after_abort = 0;

 private:
  rt::Choice choice_;
  // The fault hook looks at it from whatever thread touches a file.
  std::atomic<bool> aborted_ = false;
};

// Installs a fault hook for a scope.
class ScopedHook {
 public:
  explicit ScopedHook(rt::sys::FaultHook hook) : previous_(rt::sys::set_fault_hook(std::move(hook))) {}
  ~ScopedHook() { rt::sys::set_fault_hook(std::move(previous_)); }

 private:
  rt::sys::FaultHook previous_;
};

std::string base_name(const std::string& path) { return fs::path(path).filename().string(); }

using Key = std::pair<Op, std::string>;  // an operation on a file

enum class Mode {
  Once,      // the call fails once; the ones after it succeed
  FromThen,  // the call and every later one of the same kind on the file fail
  FullDisk,  // the write is cut short, and every later write or create fails
};

struct Fault {
  Key key;
  int call;  // counted from 1
  Mode mode;
};

// A table with a memo per row, half of the rows deleted, an index built in
// several sorted runs, then the pack that rebuilds it.
int pack_and_index(rt::Runtime& rt) {
  const size_t old_run = rt::Index::set_run_bytes(64);
  struct RestoreRun {
    size_t bytes;
    ~RestoreRun() { rt::Index::set_run_bytes(bytes); }
  } restore{old_run};
  rt::Table& t = rt.cur();
  t.create("m", {{"nr", 'C', 8, 0}, {"ab", 'M', 10, 0}});
  for (int k = 30; k >= 1; --k) {
    t.append();
    t.put("nr", "n" + std::to_string(k));
    t.put("ab", "memo of n" + std::to_string(k) + " " + std::string(size_t(k) * 40, 'x'));
  }
  t.close();
  rt.use("m");
  for (uint32_t r = 2; r <= 30; r += 2) {
    t.go_to(r);
    t.mark_deleted();
  }
  t.create_index("m", "nr");
  t.pack();
  rt.close_all();
  return rt::kExitOk;
}

// Whether every row of m reads its own memo: the table and the memo file
// belong together.
bool memos_match_rows() {
  if (!fs::exists("m.dbf")) return true;
  rt::sys::FaultHook none = rt::sys::set_fault_hook(nullptr);
  rt::ScopedReportHandler quiet([](const rt::Report&) { return rt::Choice::Ignore; });
  rt::Table t;
  t.open("m");
  bool match = true;
  for (t.go_top(); !t.eof(); t.skip()) {
    const std::string memo = t.text(1);
    if (!memo.empty() && !memo.starts_with("memo of " + rt::trim(t.text(0)) + " ")) match = false;
  }
  t.close();
  rt::sys::set_fault_hook(std::move(none));
  return match;
}

struct Sequence {
  const char* name;
  int (*entry)(rt::Runtime&);
};

std::string describe(const Fault& f) {
  const char* modes[] = {"once", "from then on", "full disk"};
  return std::string(rt::sys::op_name(f.key.first)) + " " + f.key.second + " call " + std::to_string(f.call) + " " +
         modes[int(f.mode)];
}

class FaultInjectionBase : public ::testing::Test {
 protected:
  FaultInjectionBase() : home_(fs::current_path()) { fs::current_path(dir_.path()); }
  ~FaultInjectionBase() override { fs::current_path(home_); }

  // Empties the directory and puts the input in place.
  void fresh() {
    for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
    testing_util::write_file("data.txt", input_);
  }

  // A run with no fault: how often each operation meets each file.
  std::map<Key, int> census(const Sequence& seq) {
    fresh();
    std::map<Key, int> calls;
    ScopedHook hook([&](Op op, const std::string& path, size_t*) {
      ++calls[{op, base_name(path)}];
      return 0;
    });
    AnsweringConsole console(rt::Choice::Abort);
    const rt::RunEnd end = rt::run_entry(&console, seq.entry);
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_TRUE(console.reports.empty());
    return calls;
  }

  struct Outcome {
    rt::RunEnd end;
    bool fired = false;
    int reports = 0;
    int asked_after_abort = 0;
    int opened_after_abort = 0;  // files opened or created once Abort was chosen
  };

  Outcome run_with(const Sequence& seq, const Fault& fault, rt::Choice choice) {
    fresh();
    Outcome out;
    std::map<Key, int> calls;
    bool disk_full = false;
    bool failing = false;
    AnsweringConsole console(choice);
    ScopedHook hook([&](Op op, const std::string& path, size_t* count) {
      const Key key{op, base_name(path)};
      if (console.aborted() && (op == Op::Open || op == Op::Create)) ++out.opened_after_abort;
      const int n = ++calls[key];
      if (disk_full && (op == Op::Write || op == Op::Create)) return ENOSPC;
      if (key != fault.key) return 0;
      if (failing) return fault.key.first == Op::Write ? ENOSPC : EIO;
      if (n != fault.call) return 0;
      out.fired = true;
      switch (fault.mode) {
        case Mode::Once:
          return EIO;
        case Mode::FromThen:
          failing = true;
          return op == Op::Write ? ENOSPC : EIO;
        case Mode::FullDisk:
          disk_full = true;
          if (op == Op::Write && count != nullptr && *count > 1) {
            *count /= 2;  // this one goes out in part
            return 0;
          }
          return ENOSPC;
      }
      return 0;
    });
    out.end = rt::run_entry(&console, seq.entry);
    out.reports = int(console.reports.size());
    out.asked_after_abort = console.asked_after_abort;
    return out;
  }

  const std::string input_ = failure_check::small_export();

 private:
  testing_util::TempDir dir_;
  fs::path home_;
};

class FaultInjectionTest : public FaultInjectionBase, public ::testing::WithParamInterface<Sequence> {};

TEST_P(FaultInjectionTest, EveryFailingOperationIsReportedAndLeavesSoundFiles) {
  const Sequence& seq = GetParam();
  const std::map<Key, int> calls = census(seq);
  ASSERT_FALSE(calls.empty());
  // Removals are silent by contract (erasing a file that is not there is
  // no error): they are not tried.
  std::vector<Fault> faults;
  for (const auto& [key, count] : calls) {
    if (key.first == Op::Remove) continue;
    std::set<int> at = {1, count};
    for (int call : at) {
      faults.push_back({key, call, Mode::Once});
      faults.push_back({key, call, Mode::FromThen});
      if (key.first == Op::Write) faults.push_back({key, call, Mode::FullDisk});
    }
  }
  int tried = 0;
  for (const Fault& fault : faults) {
    for (rt::Choice choice : {rt::Choice::Abort, rt::Choice::Ignore}) {
      SCOPED_TRACE(describe(fault) + (choice == rt::Choice::Abort ? ", Abort" : ", Ignore"));
      const Outcome out = run_with(seq, fault, choice);
      ASSERT_TRUE(out.fired);
      ++tried;
      // A failure is never a success: it is reported, and the exit code
      // follows the answer.
      EXPECT_GE(out.reports, 1);
      EXPECT_EQ(out.end.exit_code, choice == rt::Choice::Abort ? rt::kExitAborted : rt::kExitIgnored);
      if (choice == rt::Choice::Abort) {
        EXPECT_EQ(out.reports, 1);  // nothing more is asked after Abort
        EXPECT_EQ(out.asked_after_abort, 0);
        EXPECT_EQ(out.opened_after_abort, 0);  // the run ends at once
      } else {
        EXPECT_EQ(out.end.ignored, out.reports);
      }
      EXPECT_EQ(testing_util::read_file("data.txt"), input_);
      EXPECT_EQ(failure_check::scratch_files("."), std::vector<std::string>{});
      // A table keeps its own memo file, whatever failed, unless the user
      // chose to go on past a lost read or write of its bytes.
      const bool bytes_lost = choice == rt::Choice::Ignore &&
                              (fault.key.first == Op::Read || fault.key.first == Op::Write);
      if (!bytes_lost) {
        EXPECT_TRUE(memos_match_rows());
      }
      for (const fs::path& table : failure_check::table_files(".")) {
        const failure_check::Shape s = failure_check::shape_of(table);
        SCOPED_TRACE(table.string());
        EXPECT_TRUE(s.readable);
        // The table whose file failed may hold rows its header does not
        // count (its last header write failed too); it never counts rows
        // it does not hold. Every other table agrees exactly.
        if (fault.mode == Mode::FullDisk || base_name(table) == fault.key.second ||
            fault.key.second.starts_with(base_name(table))) {
          EXPECT_LE(s.count, s.whole_rows);
        } else {
          EXPECT_EQ(s.count, s.whole_rows);
        }
      }
    }
  }
  EXPECT_GT(tried, 100);
  std::printf("%s: %d fault runs over %zu operations on files\n", seq.name, tried, calls.size());
}

INSTANTIATE_TEST_SUITE_P(Sequences, FaultInjectionTest,
                         ::testing::Values(Sequence{"WholeRun", conv::tagconv}, Sequence{"PackAndIndex", pack_and_index}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
