// The runtime's error report: the one place every failing operation goes.
//
// A report carries a code and a text. The installed handler (a dialog at the
// console, a scripted answer, or a test's stand-in) chooses Abort or Ignore.
// Abort throws RunAborted, which unwinds to main(): open tables are closed on
// the way out, so files written so far stay, and the program exits with 2.
// Ignore returns to the operation, which finishes as its contract describes.
//
// Once a report has been answered Abort the run is ending: every later
// report (a close that meets the same full disk) is neither shown nor asked,
// and throws RunAborted again at once, so that the closing steps go as far
// as they can without a question nobody wants.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace rt {

// Codes of the reports the runtime raises.
constexpr int kErrCreate = 20;      // a file or table could not be created
constexpr int kErrOpen = 21;        // a file or table could not be opened
constexpr int kErrRead = 23;        // a read failed or a file is damaged
constexpr int kErrWrite = 24;       // a write failed (a full disk)
constexpr int kErrRecordLimit = 104;
constexpr int kErrOverflow = 205;
constexpr int kErrMemoTooLong = 301;

struct Report {
  int code = 0;
  std::string description;  // what went wrong
  std::string detail;       // the file or value concerned; may be empty
};

enum class Choice { Abort, Ignore };

using ReportHandler = std::function<Choice(const Report&)>;

// Thrown by raise() when the handler chooses Abort.
struct RunAborted {
  int exit_code = 2;
};

// Shows the report through the installed handler. Returns when the choice is
// Ignore; throws RunAborted when it is Abort. With no handler installed the
// choice is Abort.
void raise(const Report& report);
void raise(int code, std::string description, std::string detail = {});

// Keeps the reports raised on the calling thread, in order, for as long as
// it lives, instead of asking them; each operation goes on as after Ignore.
// Work moved to a helper thread runs under one, so that its reports can be
// asked afterwards by the thread that holds the conversation, in the order
// a run on one thread would have asked them (raise() each in turn).
class ReportKeeper {
 public:
  explicit ReportKeeper(std::vector<Report>& into);
  ~ReportKeeper();
  ReportKeeper(const ReportKeeper&) = delete;
  ReportKeeper& operator=(const ReportKeeper&) = delete;

 private:
  std::vector<Report>* outer_;
};

// Work that runs before its turn in the run (on a thread of its own) asks
// its reports only once the work before it has ended, so that they come in
// the order of a run on one thread: raise() on a thread holding a gate
// waits at it first. A report kept by a ReportKeeper is not asked, so it
// does not wait.
class ReportGate {
 public:
  virtual ~ReportGate() = default;
  // Returns when the turn has come; throws RunAborted when the run ended
  // before it.
  virtual void await() = 0;
};

// Puts a gate in front of the calling thread's reports for its lifetime.
class ScopedReportGate {
 public:
  explicit ScopedReportGate(ReportGate& gate);
  ~ScopedReportGate();
  ScopedReportGate(const ScopedReportGate&) = delete;
  ScopedReportGate& operator=(const ScopedReportGate&) = delete;

 private:
  ReportGate* outer_;
};

// Whether a report has been answered Abort since the handler was installed:
// the run is ending.
bool abort_chosen();

// No report is answered while one lives (on another thread): what the
// holder does comes wholly before or wholly after an answer.
class HoldAnswers {
 public:
  HoldAnswers();
  ~HoldAnswers();
  HoldAnswers(const HoldAnswers&) = delete;
  HoldAnswers& operator=(const HoldAnswers&) = delete;
};

// Installs a handler and returns the previous one. Either way the tally
// below starts afresh: a new handler is a new conversation.
ReportHandler set_report_handler(ReportHandler handler);

// What the reports since the handler was installed came to.
struct ReportTally {
  int ignored = 0;       // answered Ignore
  bool aborted = false;  // one was answered Abort
};
ReportTally report_tally();

// Replaces the handler for the lifetime of a scope (tests use it).
class ScopedReportHandler {
 public:
  explicit ScopedReportHandler(ReportHandler handler)
      : previous_(set_report_handler(std::move(handler))) {}
  ~ScopedReportHandler() { set_report_handler(std::move(previous_)); }
  ScopedReportHandler(const ScopedReportHandler&) = delete;
  ScopedReportHandler& operator=(const ScopedReportHandler&) = delete;

 private:
  ReportHandler previous_;
};

}  // namespace rt
