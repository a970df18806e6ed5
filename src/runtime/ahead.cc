#include "runtime/ahead.h"

#include <malloc.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "runtime/error.h"
#include "runtime/sysfile.h"
#include "runtime/table.h"

namespace rt {

struct Ahead::Turn final : ReportGate, Console {
  enum class State { Waiting, Come, Never };

  Turn(Console* real, bool console_on, Procedure procedure)
      : real(real), console_on(console_on), procedure(std::move(procedure)) {}

  Console* real;
  bool console_on;
  Procedure procedure;
  std::mutex mu;
  std::condition_variable changed;
  State state = State::Waiting;
  std::vector<std::function<void(Console&)>> held;
  std::exception_ptr failure;

  void await() override {
    std::unique_lock lock(mu);
    changed.wait(lock, [this] { return state != State::Waiting; });
    if (state == State::Never) throw RunAborted{};
  }

  void come() {
    {
      std::lock_guard lock(mu);
      for (auto& show : held) show(*real);
      held.clear();
      state = State::Come;
    }
    changed.notify_all();
  }

  void never() {
    {
      std::lock_guard lock(mu);
      held.clear();
      state = State::Never;
    }
    changed.notify_all();
  }

  // Screen output: held until the turn, then shown as it comes.
  void show(std::function<void(Console&)> op) {
    {
      std::lock_guard lock(mu);
      if (state == State::Waiting) {
        held.push_back(std::move(op));
        return;
      }
      if (state == State::Never) return;
    }
    op(*real);
  }
  // Input waits for the turn.
  Console& live() {
    await();
    return *real;
  }

  void clear() override {
    show([](Console& c) { c.clear(); });
  }
  void line(std::string_view text) override {
    show([t = std::string(text)](Console& c) { c.line(t); });
  }
  void write_at(int row, int col, std::string_view text) override {
    show([row, col, t = std::string(text)](Console& c) { c.write_at(row, col, t); });
  }
  void wait_key(std::string_view prompt) override { live().wait_key(prompt); }
  bool read_field(int row, int col, std::string& value) override {
    return live().read_field(row, col, value);
  }
  Choice report(const Report& report) override { return live().report(report); }

  // The procedure over a runtime of its own; what ended it is kept.
  void run() {
    TableGroup group;
    ScopedReportGate gate(*this);
    sys::StopAtAbort stop;
    try {
      Runtime runtime(real ? this : nullptr);
      runtime.set_console(console_on);
      procedure(runtime);
      runtime.close_all();
    } catch (...) {
      failure = std::current_exception();
    }
  }
};

namespace {

// With steps on several threads, glibc gives each thread's allocations an
// arena of its own, where what a step frees stays for that arena's next
// user, and raises the size from which buffers are mapped apart each time
// such a buffer is freed: a step's freed windows and sort runs would then
// stay while the next step takes new ones. A few arenas and a fixed
// threshold keep the process near what it holds.
void give_large_buffers_back() {
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_ARENA_MAX, 4);
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  });
}

std::atomic<bool> running_ahead{true};

}  // namespace

Ahead::Ahead(Runtime& run, Procedure procedure)
    : turn_(std::make_unique<Turn>(run.console(), run.console_on(), std::move(procedure))) {
  give_large_buffers_back();
  if (!running_ahead) return;
  try {
    thread_ = std::thread([turn = turn_.get()] { turn->run(); });
  } catch (const std::system_error&) {
    // No thread to spare: it runs at its turn instead.
  }
}

bool Ahead::set_running_ahead(bool on) { return running_ahead.exchange(on); }

Ahead::~Ahead() {
  if (!thread_.joinable()) return;
  turn_->never();
  thread_.join();
}

void Ahead::take_turn() {
  turn_->come();
  if (thread_.joinable()) {
    thread_.join();
  } else {
    turn_->run();
  }
  if (turn_->failure) std::rethrow_exception(std::exchange(turn_->failure, nullptr));
}

}  // namespace rt
