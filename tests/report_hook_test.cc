// The error report hook: Abort throws, Ignore returns, handlers nest,
// reports are kept for later where a keeper is installed.
#include "runtime/error.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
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

// A keeper on a helper thread takes its reports without asking, even where
// the answer would be Abort; other threads, and the helper once the keeper
// is gone, ask as before.
TEST(ReportHookTest, KeeperHoldsTheReportsOfItsThreadOnly) {
  std::vector<int> asked;
  rt::ScopedReportHandler handler([&](const rt::Report& r) {
    asked.push_back(r.code);
    return rt::Choice::Abort;
  });
  std::vector<rt::Report> kept;
  bool returned = false;
  bool aborted_after = false;
  std::thread helper([&] {
    {
      rt::ReportKeeper keep(kept);
      rt::raise(rt::kErrRead, "Read error", "a.dbf");
      rt::raise(rt::kErrWrite, "Write error", "b.dbf");
      returned = true;
    }
    try {
      rt::raise(rt::kErrCreate, "Create error", "c.idx");
    } catch (const rt::RunAborted&) {
      aborted_after = true;
    }
  });
  helper.join();
  EXPECT_TRUE(returned);
  EXPECT_TRUE(aborted_after);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].code, rt::kErrRead);
  EXPECT_EQ(kept[1].detail, "b.dbf");
  EXPECT_EQ(asked, (std::vector<int>{rt::kErrCreate}));
}

}  // namespace
