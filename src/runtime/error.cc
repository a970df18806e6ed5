#include "runtime/error.h"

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
thread_local std::vector<Report>* kept = nullptr;
}  // namespace

ReportKeeper::ReportKeeper(std::vector<Report>& into) : outer_(std::exchange(kept, &into)) {}
ReportKeeper::~ReportKeeper() { kept = outer_; }

ReportHandler set_report_handler(ReportHandler h) {
  tally() = {};
  return std::exchange(handler(), std::move(h));
}

ReportTally report_tally() { return tally(); }

void raise(const Report& report) {
  if (kept != nullptr) {
    kept->push_back(report);
    return;
  }
  if (tally().aborted) throw RunAborted{};
  Choice choice = handler() ? handler()(report) : Choice::Abort;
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
