#include "runtime/error.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace rt {
namespace {
ReportHandler& handler() {
  static ReportHandler h;
  return h;
}
ReportTally& tally() {
  static ReportTally t;
  return t;
}
// Guards the tally; never held while a handler asks, since a handler may
// look at the tally.
std::mutex& tally_mu() {
  static std::mutex mu;
  return mu;
}
// Held alone while a report is asked, so that reports are asked one at a
// time whatever thread raises them; HoldAnswers shares it.
std::shared_mutex& answering() {
  static std::shared_mutex mu;
  return mu;
}
thread_local std::vector<Report>* kept = nullptr;
thread_local ReportGate* gate = nullptr;
}  // namespace

ReportKeeper::ReportKeeper(std::vector<Report>& into) : outer_(std::exchange(kept, &into)) {}
ReportKeeper::~ReportKeeper() { kept = outer_; }

ScopedReportGate::ScopedReportGate(ReportGate& g) : outer_(std::exchange(gate, &g)) {}
ScopedReportGate::~ScopedReportGate() { gate = outer_; }

ReportHandler set_report_handler(ReportHandler h) {
  std::lock_guard asked(answering());
  std::lock_guard lock(tally_mu());
  tally() = {};
  return std::exchange(handler(), std::move(h));
}

ReportTally report_tally() {
  std::lock_guard lock(tally_mu());
  return tally();
}

HoldAnswers::HoldAnswers() { answering().lock_shared(); }
HoldAnswers::~HoldAnswers() { answering().unlock_shared(); }

bool abort_chosen() { return report_tally().aborted; }

void raise(const Report& report) {
  if (kept != nullptr) {
    kept->push_back(report);
    return;
  }
  if (gate != nullptr) {
    // A run that is ending asks nothing more, and does not wait for a turn
    // that will not come.
    if (abort_chosen()) throw RunAborted{};
    gate->await();
  }
  std::lock_guard asked(answering());
  if (abort_chosen()) throw RunAborted{};
  Choice choice = handler() ? handler()(report) : Choice::Abort;
  std::lock_guard lock(tally_mu());
  if (choice == Choice::Abort) {
    tally().aborted = true;
    throw RunAborted{};
  }
  ++tally().ignored;
}

void raise(int code, std::string description, std::string detail) {
  raise(Report{code, std::move(description), std::move(detail)});
}

}  // namespace rt
