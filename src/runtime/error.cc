#include "runtime/error.h"

#include <utility>

namespace rt {
namespace {
ReportHandler& handler() {
  static ReportHandler h;
  return h;
}
}  // namespace

ReportHandler set_report_handler(ReportHandler h) {
  return std::exchange(handler(), std::move(h));
}

void raise(const Report& report) {
  Choice choice = handler() ? handler()(report) : Choice::Abort;
  if (choice == Choice::Abort) throw RunAborted{};
}

void raise(int code, std::string description, std::string detail) {
  raise(Report{code, std::move(description), std::move(detail)});
}

}  // namespace rt
