// The error report hook: Abort throws, Ignore returns, handlers nest.
#include "runtime/error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ReportHookTest, NoHandlerMeansAbort) {
  rt::ReportHandler previous = rt::set_report_handler(nullptr);
  EXPECT_THROW(rt::raise(rt::kErrWrite, "Write error", "x.dbf"), rt::RunAborted);
  try {
    rt::raise(1, "d");
  } catch (const rt::RunAborted& a) {
    EXPECT_EQ(a.exit_code, 2);
  }
  rt::set_report_handler(std::move(previous));
}

TEST(ReportHookTest, ScopedHandlersNestAndRestore) {
  std::vector<std::string> seen;
  {
    rt::ScopedReportHandler outer([&](const rt::Report& r) {
      seen.push_back("outer " + std::to_string(r.code) + " " + r.description + " " + r.detail);
      return rt::Choice::Ignore;
    });
    {
      rt::ScopedReportHandler inner([&](const rt::Report& r) {
        seen.push_back("inner " + std::to_string(r.code));
        return rt::Choice::Abort;
      });
      EXPECT_THROW(rt::raise(205, "overflow"), rt::RunAborted);
    }
    rt::raise(rt::Report{104, "limit", "t.dbf"});  // Ignore: returns
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"inner 205", "outer 104 limit t.dbf"}));
}

}  // namespace
