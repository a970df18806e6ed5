// csau's calls kept from the address pass's walk for the linking after the
// field pass: every call must come back once, in order, with its values,
// whether the calls stayed in memory or went to the scratch file, and when
// that file fails.
#include "converter/author_links.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "converter/csau.h"
#include "run_program.h"
#include "runtime/error.h"
#include "runtime/sysfile.h"
#include "watchdog.h"

namespace {

namespace fs = std::filesystem;
using rt::sys::Op;

struct Call {
  std::string vcsau, vnr;
  long n;
  bool operator==(const Call&) const = default;
};

std::vector<Call> some_calls() {
  std::vector<Call> calls;
  for (int i = 0; i < 300; ++i) {
    calls.push_back({"[Smith, A; Li, W" + std::string(size_t(i % 7), ';'), "n" + std::to_string(i / 3 + 1), i % 3 + 1});
  }
  // Empty texts, odd bytes, and one call longer than a block of the reads.
  calls.push_back({"", "", 0});
  calls.push_back({std::string("[a\0b;\xff", 6), "n101    ", 999});
  calls.push_back({"[" + std::string(600 * 1024, 'x') + "; y", "n102", 2});
  calls.push_back({"[last; one]", "n103", 1});
  return calls;
}

std::vector<Call> replayed(conv::AuthorLinks& kept) {
  std::vector<Call> out;
  conv::AddressState s;
  kept.replay(s, [&] { out.push_back({s.vcsau, s.vnr, s.n}); });
  return out;
}

class AuthorLinksTest : public ::testing::Test {
 protected:
  AuthorLinksTest() { fs::current_path(dir_.path()); }
  ~AuthorLinksTest() override { fs::current_path(old_cwd_); }

  void add_all(conv::AuthorLinks& kept, const std::vector<Call>& calls) {
    conv::AddressState s;
    for (const Call& c : calls) {
      s.vcsau = c.vcsau;
      s.vnr = c.vnr;
      s.n = c.n;
      kept.add(s);
    }
  }

  fs::path old_cwd_ = fs::current_path();
  testing_util::TempDir dir_;
};

TEST_F(AuthorLinksTest, EveryCallComesBackInOrderWhereverItWasKept) {
  const std::vector<Call> calls = some_calls();
  struct Way {
    const char* name;
    size_t limit;
    bool spills;
  };
  for (const Way& way : {Way{"in memory", size_t(1) << 30, false}, Way{"every call to the file", 1, true},
                         Way{"in stretches", 4096, true}}) {
    SCOPED_TRACE(way.name);
    rt::ScopedReportHandler no_reports([](const rt::Report& r) {
      ADD_FAILURE() << "report " << r.code << ": " << r.detail;
      return rt::Choice::Abort;
    });
    {
      conv::AuthorLinks kept(way.limit);
      add_all(kept, calls);
      kept.finish(true);
      ASSERT_TRUE(kept.wait());
      EXPECT_EQ(kept.spilled(), way.spills);
      EXPECT_EQ(replayed(kept), calls);
    }
    EXPECT_TRUE(fs::is_empty(dir_.path())) << "the scratch file stays";
  }
}

// A full disk while the calls go out: reported once (Ignore), and no call
// is lost or given twice, however much of the write reached the file.
TEST_F(AuthorLinksTest, AFailedWriteOfTheScratchFileLosesNoCall) {
  const std::vector<Call> calls = some_calls();
  for (size_t short_by : {size_t(0), size_t(5)}) {
    SCOPED_TRACE(short_by == 0 ? "nothing written" : "a short write");
    int writes = 0;
    // The third write fails, or goes out short and the rest of it fails.
    const rt::sys::FaultHook previous = rt::sys::set_fault_hook([&](Op op, const std::string& path, size_t* count) {
      if (op != Op::Write || path != "csau.dbf.links") return 0;
      ++writes;
      if (writes == 3 && short_by > 0) {
        *count = *count > short_by ? *count - short_by : 0;
        return 0;
      }
      return writes >= 3 ? ENOSPC : 0;
    });
    std::vector<rt::Report> reports;
    {
      rt::ScopedReportHandler handler([&](const rt::Report& r) {
        reports.push_back(r);
        return rt::Choice::Ignore;
      });
      conv::AuthorLinks kept(2048);
      add_all(kept, calls);
      kept.finish(true);
      EXPECT_EQ(replayed(kept), calls);
    }
    rt::sys::set_fault_hook(previous);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, rt::kErrWrite);
    EXPECT_NE(reports[0].detail.find("csau.dbf.links"), std::string::npos);
  }
}

TEST_F(AuthorLinksTest, ACreateRefusedKeepsTheCallsInMemory) {
  const std::vector<Call> calls = some_calls();
  const rt::sys::FaultHook previous = rt::sys::set_fault_hook(
      [](Op op, const std::string&, size_t*) { return op == Op::Create ? EACCES : 0; });
  int asked = 0;
  {
    rt::ScopedReportHandler handler([&](const rt::Report& r) {
      EXPECT_EQ(r.code, rt::kErrCreate);
      ++asked;
      return rt::Choice::Ignore;
    });
    conv::AuthorLinks kept(1);
    add_all(kept, calls);
    EXPECT_EQ(replayed(kept), calls);
  }
  rt::sys::set_fault_hook(previous);
  EXPECT_EQ(asked, 1);
}

// A scratch file changed under the run (here: its first call's length made
// huge) holds no whole call where one should start: reported once, never
// read for ever.
TEST_F(AuthorLinksTest, AScratchFileChangedUnderTheRunIsReported) {
  const testing_util::Watchdog watchdog("AuthorLinksTest.AScratchFileChangedUnderTheRunIsReported");
  std::vector<rt::Report> reports;
  rt::ScopedReportHandler handler([&](const rt::Report& r) {
    reports.push_back(r);
    return rt::Choice::Ignore;
  });
  conv::AuthorLinks kept(1);
  add_all(kept, some_calls());
  kept.finish(true);
  ASSERT_TRUE(kept.spilled());
  {
    std::fstream file("csau.dbf.links", std::ios::in | std::ios::out | std::ios::binary);
    file.write("\xff\xff\xff\x7f", 4);
  }
  EXPECT_TRUE(replayed(kept).empty());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, rt::kErrRead);
}

// The linking waits for the walk; it links nothing after a walk that did
// not end whole, and stops waiting when the run ends.
TEST_F(AuthorLinksTest, TheLinkingWaitsForTheWalk) {
  const testing_util::Watchdog watchdog("AuthorLinksTest.TheLinkingWaitsForTheWalk");
  struct Ending {
    const char* name;
    bool cancel;
    bool whole;
    bool links;
  };
  for (const Ending& e : {Ending{"whole", false, true, true}, Ending{"cut short", false, false, false},
                          Ending{"the run ends", true, false, false}}) {
    SCOPED_TRACE(e.name);
    conv::AuthorLinks kept;
    bool waited = !e.links;
    std::thread linking([&] { waited = kept.wait(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (e.cancel) {
      kept.cancel();
    } else {
      kept.finish(e.whole);
    }
    linking.join();
    EXPECT_EQ(waited, e.links);
  }
}

}  // namespace
