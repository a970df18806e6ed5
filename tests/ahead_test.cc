// Work run before its turn (rt::Ahead): its reports are asked, and its
// screen output shown, only at its turn and after everything before it; an
// Abort elsewhere stops it asking and touching files; what ended it comes
// back at the turn; its tables are closed by then; its work areas are its
// own.
//
// Where a test must show that something does NOT happen before the turn,
// the procedure first signals that it has reached the point, and the run
// then gives it a bounded while to go wrong: a gate or hold that were
// missing would let it through in far less.
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"
#include "runtime/ahead.h"
#include "runtime/console.h"
#include "runtime/error.h"
#include "runtime/lowfile.h"
#include "runtime/runtime.h"
#include "runtime/sysfile.h"
#include "runtime/table.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long the run gives work ahead to show or ask something it must not.
constexpr auto kWhile = 200ms;

const std::vector<rt::FieldDef> kNameField = {{"name", 'C', 10, 0}};

// Each test in a fresh directory, with every report asked recorded by its
// detail and answered Ignore, or Abort when its detail is abort_at_.
class AheadTest : public ::testing::Test {
 protected:
  AheadTest() : old_cwd_(fs::current_path()) { fs::current_path(dir_.path()); }
  ~AheadTest() override { fs::current_path(old_cwd_); }

  std::vector<std::string> asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }

  testing_util::TempDir dir_;
  fs::path old_cwd_;
  std::string abort_at_ = "-";
  std::atomic<int> asked_count_{0};
  std::mutex mu_;
  std::vector<std::string> asked_;
  rt::ScopedReportHandler handler_{[this](const rt::Report& r) {
    std::lock_guard lock(mu_);
    asked_.push_back(r.detail);
    ++asked_count_;
    return r.detail == abort_at_ ? rt::Choice::Abort : rt::Choice::Ignore;
  }};
};

// A table's header record count, as the file holds it.
uint32_t header_rows(const std::string& path) {
  std::string bytes = testing_util::read_file(path);
  if (bytes.size() < 8) return 0xFFFFFFFF;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + 4);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

TEST_F(AheadTest, ReportsAreAskedAfterThoseBeforeItsTurnAndIgnoreGoesOn) {
  rt::Runtime run;
  std::promise<void> raising;
  bool went_on = false;
  rt::Ahead ahead(run, [&](rt::Runtime&) {
    raising.set_value();
    rt::raise(rt::kErrRead, "Read error", "ahead 1");
    rt::raise(rt::kErrWrite, "Write error", "ahead 2");
    int fd = rt::fcreate("after.txt");
    rt::fwrite(fd, "went on");
    rt::fclose(fd);
    went_on = true;
  });

  raising.get_future().wait();
  std::this_thread::sleep_for(kWhile);
  EXPECT_EQ(asked_count_.load(), 0) << "a report was asked before its turn";

  rt::raise(rt::kErrRead, "Read error", "run");
  ahead.take_turn();

  EXPECT_EQ(asked(), (std::vector<std::string>{"run", "ahead 1", "ahead 2"}));
  EXPECT_TRUE(went_on);
  EXPECT_EQ(testing_util::read_file("after.txt"), "went on");
}

// An Abort answered in the run, while work ahead has a report waiting for
// its turn. The turn then comes (take_turn) or never does (the Ahead is
// destroyed, as when the run unwinds).
class AheadAbortTest : public AheadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(AheadAbortTest, AnAbortInTheRunStopsItAskingAndTouchingFiles) {
  const bool turn_comes = GetParam();
  abort_at_ = "run";
  std::vector<std::string> hooked;  // files the fault hook was asked about
  rt::sys::FaultHook old_hook = rt::sys::set_fault_hook([&](rt::sys::Op op, const std::string& path, size_t*) {
    if (op != rt::sys::Op::Read && op != rt::sys::Op::Write) hooked.push_back(path);
    return 0;
  });

  bool pending_threw = false;
  int late_fd = 0;
  int late_errno = 0;
  bool reached_end = false;
  {
    rt::Runtime run;
    std::promise<void> raising;
    rt::Ahead ahead(run, [&](rt::Runtime& r) {
      raising.set_value();
      try {
        rt::raise(rt::kErrRead, "Read error", "pending");
      } catch (const rt::RunAborted&) {
        pending_threw = true;
      }
      late_fd = rt::fcreate("late.txt");
      late_errno = errno;
      r.cur().create("late", kNameField);  // its report ends the procedure
      reached_end = true;
    });
    raising.get_future().wait();
    std::this_thread::sleep_for(kWhile);  // its report is waiting for the turn by now
    EXPECT_THROW(rt::raise(rt::kErrRead, "Read error", "run"), rt::RunAborted);
    if (turn_comes) {
      EXPECT_THROW(ahead.take_turn(), rt::RunAborted);
    }
  }
  rt::sys::set_fault_hook(std::move(old_hook));

  EXPECT_EQ(asked(), std::vector<std::string>{"run"});
  EXPECT_TRUE(pending_threw);
  EXPECT_EQ(late_fd, -1);
  EXPECT_EQ(late_errno, ECANCELED);
  EXPECT_FALSE(reached_end);
  EXPECT_FALSE(fs::exists("late.txt"));
  EXPECT_FALSE(fs::exists("late.dbf"));
  for (const std::string& path : hooked) EXPECT_EQ(path.find("late"), std::string::npos) << path;
}

INSTANTIATE_TEST_SUITE_P(Ahead, AheadAbortTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "TurnComes" : "Destroyed"; });

// Work ahead stopped by an Abort halfway through a swap of files (a pack's
// old table set aside, the new one not yet in its place) puts back what it
// set aside, and moves nothing else.
TEST_F(AheadTest, AfterAnAbortWorkAheadPutsBackWhatItSetAsideAndMovesNothingElse) {
  abort_at_ = "run";
  testing_util::write_file(dir_ / "t.dbf.old", "the table set aside");
  EXPECT_THROW(rt::raise(rt::kErrRead, "Read error", "run"), rt::RunAborted);
  int moved = 0;
  int moved_errno = 0;
  int put_back = -1;
  std::thread ahead([&] {
    rt::sys::StopAtAbort stop;
    moved = rt::sys::rename("t.dbf.old", "elsewhere.dbf");
    moved_errno = errno;
    put_back = rt::sys::rename_back("t.dbf.old", "t.dbf");
  });
  ahead.join();
  EXPECT_EQ(moved, -1);
  EXPECT_EQ(moved_errno, ECANCELED);
  EXPECT_EQ(put_back, 0);
  EXPECT_EQ(testing_util::read_file("t.dbf"), "the table set aside");
  EXPECT_FALSE(fs::exists("t.dbf.old"));
  EXPECT_FALSE(fs::exists("elsewhere.dbf"));
}

// However the procedure ends, the table it left open has its header written
// by the end of the turn, and what ended it comes back from take_turn.
enum class End { Normally, Throws, AbortsAtItsReport };

void PrintTo(End end, std::ostream* os) {
  *os << (end == End::Normally ? "Normally" : end == End::Throws ? "Throws" : "AbortsAtItsReport");
}

class AheadEndTest : public AheadTest, public ::testing::WithParamInterface<End> {};

TEST_P(AheadEndTest, TablesAreClosedAndWhatEndedItIsRethrown) {
  const End end = GetParam();
  abort_at_ = "own";
  rt::Runtime run;
  rt::Ahead ahead(run, [end](rt::Runtime& r) {
    r.cur().create("left", kNameField);
    for (const char* name : {"one", "two", "three"}) {
      r.cur().append();
      r.cur().put("name", name);
    }
    if (end == End::Throws) throw std::runtime_error("broke");
    if (end == End::AbortsAtItsReport) rt::raise(rt::kErrWrite, "Write error", "own");
  });

  switch (end) {
    case End::Normally:
      EXPECT_NO_THROW(ahead.take_turn());
      break;
    case End::Throws:
      try {
        ahead.take_turn();
        ADD_FAILURE() << "take_turn did not rethrow";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "broke");
      }
      break;
    case End::AbortsAtItsReport:
      EXPECT_THROW(ahead.take_turn(), rt::RunAborted);
      EXPECT_EQ(asked(), std::vector<std::string>{"own"});
      break;
  }
  EXPECT_EQ(header_rows("left.dbf"), 3u);
  rt::Table left;
  left.open("left");
  ASSERT_TRUE(left.is_open());
  left.go_to(3);
  EXPECT_EQ(left.text(0), "three     ");
}

INSTANTIATE_TEST_SUITE_P(Ahead, AheadEndTest,
                         ::testing::Values(End::Normally, End::Throws, End::AbortsAtItsReport),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

// A console that records what reaches it, from any thread.
class RecordingConsole : public rt::Console {
 public:
  std::vector<std::string> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  void clear() override { add("clear"); }
  void line(std::string_view text) override { add("line " + std::string(text)); }
  void wait_key(std::string_view prompt) override { add("key " + std::string(prompt)); }
  void write_at(int row, int col, std::string_view text) override {
    add("at " + std::to_string(row) + "," + std::to_string(col) + " " + std::string(text));
  }
  bool read_field(int, int, std::string&) override {
    add("field");
    return false;
  }
  rt::Choice report(const rt::Report& r) override {
    add("report " + r.detail);
    return rt::Choice::Ignore;
  }

 private:
  void add(std::string s) {
    std::lock_guard lock(mu_);
    seen_.push_back(std::move(s));
  }
  std::mutex mu_;
  std::vector<std::string> seen_;
};

// Screen output before the turn is held and shown at it, after what the run
// showed meanwhile; a key wait waits for the turn; line output follows the
// console-output switch of the runtime it was made from (on or off).
class AheadScreenTest : public AheadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(AheadScreenTest, OutputIsHeldAndInputWaitsUntilTheTurn) {
  const bool console_on = GetParam();
  RecordingConsole console;
  rt::Runtime run(&console);
  run.set_console(console_on);
  std::promise<void> waiting;
  rt::Ahead ahead(run, [&waiting](rt::Runtime& r) {
    r.qout("ahead line");
    r.clear_screen();
    r.console()->write_at(3, 4, "ahead at");
    waiting.set_value();
    r.console()->wait_key("ahead key");
    r.qout("ahead after");
  });

  waiting.get_future().wait();
  std::this_thread::sleep_for(kWhile);
  EXPECT_EQ(console.seen(), std::vector<std::string>{}) << "shown or asked before its turn";
  console.line("run");
  ahead.take_turn();

  std::vector<std::string> want = {"line run"};
  if (console_on) want.push_back("line ahead line");
  want.insert(want.end(), {"clear", "at 3,4 ahead at", "key ahead key"});
  if (console_on) want.push_back("line ahead after");
  EXPECT_EQ(console.seen(), want);
}

INSTANTIATE_TEST_SUITE_P(Ahead, AheadScreenTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

// Work ahead starts with nothing open and may open a table the run has open
// (it only reads what the run has finished); within one runtime, a file
// stays refused in a second work area, in the run and ahead alike.
TEST_F(AheadTest, ItsWorkAreasAreItsOwn) {
  rt::Runtime run;
  run.select(1);
  run.cur().create("shared", kNameField);
  for (const char* name : {"first", "second"}) {
    run.cur().append();
    run.cur().put("name", name);
  }
  run.cur().close();
  run.use("shared");
  run.select(2);
  run.use("shared");
  EXPECT_FALSE(run.area(2).is_open());
  ASSERT_EQ(asked(), std::vector<std::string>{"shared.dbf: open in another work area"});

  bool nothing_open = true;
  bool opened = false;
  uint32_t rows = 0;
  std::string first;
  bool second_area_open = true;
  rt::Ahead ahead(run, [&](rt::Runtime& r) {
    for (int n = 1; n <= rt::kWorkAreas; ++n) nothing_open = nothing_open && !r.area(n).is_open();
    r.select(1);
    r.use("shared");
    opened = r.cur().is_open();
    rows = r.cur().reccount();
    first = r.cur().text(0);
    r.select(2);
    r.use("shared");
    second_area_open = r.cur().is_open();
  });
  ahead.take_turn();

  EXPECT_TRUE(nothing_open);
  EXPECT_TRUE(opened);
  EXPECT_EQ(rows, 2u);
  EXPECT_EQ(first, "first     ");
  EXPECT_FALSE(second_area_open);
  EXPECT_EQ(asked(), std::vector<std::string>(2, "shared.dbf: open in another work area"));
  EXPECT_TRUE(run.area(1).is_open());
  EXPECT_EQ(run.area(1).reccount(), 2u);
}

}  // namespace
