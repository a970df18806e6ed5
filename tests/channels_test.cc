/*
 * Tests for rt::Channels, the printer and alternate output channels, writing real files in a
 * temporary directory. Each test follows the same order: name a file with set_file, switch the
 * channel on with set_on, write with line, then close with set_file(""). The fixture's handler
 * records every report and answers with choice_, so one test can check the Ignore path and another
 * the Abort path. The full-disk tests link a channel file to /dev/full and are skipped where that
 * device is missing.
 */
#include "runtime/channels.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "run_program.h"
#include "runtime/error.h"

namespace {

namespace fs = std::filesystem;
using std::string;

// A temporary directory, and every report raised meanwhile, answered with
// the choice the test sets.
class ChannelTest : public ::testing::Test {
 protected:

  // Every name resolves inside the temporary directory, so a name like "nodir/x" points into a
  // subdirectory that does not exist.
  string path(const string& name) const { return dir_ + "/" + name; }

  bool exists(const string& name) const { return fs::exists(path(name)); }
  // Reads the whole file in binary mode so CR, LF and NUL bytes survive the comparison; a missing
  // file reads as an empty string.
  string get(const string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return string(std::istreambuf_iterator<char>(in), {});
  }
  void put(const string& name, const string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }

  // A channel file name that writes to a full disk.
  bool link_full(const string& name) const {
    // Returns false, and the caller skips, unless /dev/full is a character device and the symlink
    // could be made; any write through the link then fails with ENOSPC.
    if (!fs::is_character_file("/dev/full")) return false;
    std::error_code ec;
    fs::create_symlink("/dev/full", path(name), ec);
    return !ec;
  }

  // temp_ must be declared before dir_, because dir_ is initialised from temp_.path() in member
  // order.
  testing_util::TempDir temp_;
  string dir_ = temp_.path().string();
  // Ignore by default; the Abort tests set this before the call that is meant to throw.
  rt::Choice choice_ = rt::Choice::Ignore;
  std::vector<rt::Report> reports_;
  // Declared last, so it is built after the reports_ and choice_ its lambda uses and destroyed
  // before them.
  rt::ScopedReportHandler handler_{[this](const rt::Report& r) {
    reports_.push_back(r);
    return choice_;
  }};
};

// The printer writes CR LF before each line and nothing after the last, so two lines give
// "\r\nA\r\nB".
TEST_F(ChannelTest, PrinterPutsCrLfBeforeEachLine) {
  rt::Channels ch;
  ch.printer.set_file(path("temp.txt"));
  ch.printer.set_on(true);
  ch.printer.line("A");
  ch.printer.line("B");
  ch.printer.set_on(false);
  ch.printer.set_file("");
  // The file is read only after set_file("") has closed it, so buffered bytes have reached the
  // disk.
  EXPECT_EQ(get("temp.txt"), "\r\nA\r\nB");
  EXPECT_TRUE(reports_.empty());
}

TEST_F(ChannelTest, AlternatePutsLfBeforeEachLine) {
  rt::Channels ch;
  ch.alternate.set_file(path("text1.txt"));
  ch.alternate.set_on(true);
  ch.alternate.line("A");
  ch.alternate.line("");
  ch.alternate.line("C");
  ch.alternate.set_file("");
  EXPECT_EQ(get("text1.txt"), "\nA\n\nC");
}

TEST_F(ChannelTest, BytesAreWrittenUnchanged) {
  rt::Channels ch;
  // The explicit length of 8 keeps the embedded NUL; the text also holds LF, CR, 0xff and 0x1a,
  // and all must come back unchanged after the leading LF.
  const string text("x\ny\r\0\xff\x1a|", 8);
  ch.alternate.set_file(path("out.txt"));
  ch.alternate.set_on(true);
  ch.alternate.line(text);
  ch.alternate.set_file("");
  EXPECT_EQ(get("out.txt"), "\n" + text);
}

// The printer adds ".prn" and the alternate channel adds ".txt", but only when the last path
// component has no point at all; "name." counts as already having one.
TEST_F(ChannelTest, DefaultExtensionOnlyWhenTheNameHasNone) {
  struct Case {
    bool printer;
    const char* name;
    const char* file;
  };
  fs::create_directory(path("sub.d"));
  const Case cases[] = {
      {true, "out", "out.prn"},
      {false, "out", "out.txt"},
      {true, "temp.txt", "temp.txt"},
      {false, "list.prn", "list.prn"},
      {true, "name.", "name."},
      {false, "sub.d/out", "sub.d/out.txt"},  // a point in a directory does not count
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rt::Channels ch;
    rt::Channel& channel = c.printer ? ch.printer : ch.alternate;
    channel.set_file(path(c.name));
    EXPECT_TRUE(channel.is_open());
    EXPECT_TRUE(exists(c.file));
    channel.set_file("");
  }
  // Confirms the bare name without its extension was never created.
  EXPECT_FALSE(exists("sub.d/out"));
  EXPECT_TRUE(reports_.empty());
}

// Opening truncates an existing file, and switching the channel on and off adds no bytes.
TEST_F(ChannelTest, OpenSwitchAndCloseWriteNothing) {
  rt::Channels ch;
  put("out.prn", "old bytes");
  ch.printer.set_file(path("out"));
  EXPECT_TRUE(ch.printer.is_open());
  EXPECT_EQ(get("out.prn"), "");  // replaced, empty
  ch.printer.set_on(true);
  ch.printer.set_on(false);
  ch.printer.set_file("");
  EXPECT_FALSE(ch.printer.is_open());
  EXPECT_EQ(get("out.prn"), "");
}

// A line is written only while a file is open and the channel is also on; being on with no file
// drops the line silently.
TEST_F(ChannelTest, LinesGoOnlyWhileOpenAndOn) {
  rt::Channels ch;
  ch.alternate.set_on(true);
  ch.alternate.line("nowhere");  // on but no file: no effect
  ch.alternate.set_on(false);
  ch.alternate.set_file(path("out.txt"));
  ch.alternate.line("off");
  ch.alternate.set_on(true);
  ch.alternate.line("on");
  ch.alternate.set_on(false);
  ch.alternate.line("off again");
  ch.alternate.set_on(true);
  ch.alternate.line("on again");
  ch.alternate.set_file("");
  EXPECT_EQ(get("out.txt"), "\non\non again");
}

TEST_F(ChannelTest, EmptyNameClosesAndSwitchesOff) {
  rt::Channels ch;
  ch.alternate.set_file(path("a.txt"));
  ch.alternate.set_on(true);
  ch.alternate.line("1");
  ch.alternate.set_file("");
  EXPECT_FALSE(ch.alternate.is_open());
  EXPECT_FALSE(ch.alternate.on());
  EXPECT_EQ(get("a.txt"), "\n1");  // complete once closed
  // The next file stays silent until the channel is switched on again.
  ch.alternate.set_file(path("b.txt"));
  ch.alternate.line("2");
  ch.alternate.set_file("");
  EXPECT_EQ(get("b.txt"), "");
  ch.alternate.set_file("");  // closing a closed channel is harmless
  EXPECT_TRUE(reports_.empty());
}

TEST_F(ChannelTest, ANewNameClosesThePreviousFile) {
  rt::Channels ch;
  ch.printer.set_file(path("a"));
  ch.printer.set_on(true);
  ch.printer.line("1");
  ch.printer.set_file(path("b"));
  // A new name flushes and closes the old file before the new one opens, and the on state carries
  // over to the new file.
  EXPECT_EQ(get("a.prn"), "\r\n1");  // flushed and closed before b opened
  EXPECT_TRUE(ch.printer.on());      // a name does not switch the channel
  ch.printer.line("2");
  ch.printer.set_file(path("a"));   // reopening replaces the old content
  ch.printer.line("3");
  ch.printer.set_file("");
  EXPECT_EQ(get("a.prn"), "\r\n3");
  EXPECT_EQ(get("b.prn"), "\r\n2");
}

TEST_F(ChannelTest, ChannelsAreIndependent) {
  rt::Channels ch;
  ch.printer.set_file(path("p"));
  ch.alternate.set_file(path("a"));
  ch.printer.set_on(true);
  ch.printer.line("P");
  ch.alternate.set_on(true);
  ch.alternate.line("A");
  ch.printer.set_file("");
  EXPECT_TRUE(ch.alternate.on());
  ch.alternate.line("B");
  ch.alternate.set_file("");
  EXPECT_EQ(get("p.prn"), "\r\nP");
  EXPECT_EQ(get("a.txt"), "\nA\nB");
}

TEST_F(ChannelTest, ManyLinesArriveComplete) {
  rt::Channels ch;
  ch.printer.set_file(path("big"));
  ch.printer.set_on(true);
  string want;
  const string line(300, 'x');
  for (int i = 0; i < 1000; ++i) {
    ch.printer.line(line);
    want += "\r\n" + line;
  }
  // A 200000-byte line exceeds the buffer, which checks that large writes arrive whole and in
  // order after the earlier buffered lines.
  ch.printer.line(string(200000, 'y'));  // longer than the buffer
  want += "\r\n" + string(200000, 'y');
  ch.printer.set_file("");
  EXPECT_EQ(get("big.prn"), want);
}

// Leaving the scope without set_file("") must still flush the buffered line to the file.
TEST_F(ChannelTest, DestructorClosesTheFile) {
  {
    rt::Channels ch;
    ch.alternate.set_file(path("out"));
    ch.alternate.set_on(true);
    ch.alternate.line("kept");
  }
  EXPECT_EQ(get("out.txt"), "\nkept");
}

// The failed create reports kErrCreate, with a detail of the name including its added extension
// followed by strerror(ENOENT). The previous file is closed complete, and later lines go nowhere.
TEST_F(ChannelTest, CreateFailureIsReportedAndLeavesTheChannelClosed) {
  rt::Channels ch;
  ch.printer.set_file(path("a"));
  ch.printer.set_on(true);
  ch.printer.line("1");
  ch.printer.set_file(path("nodir/x"));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].code, rt::kErrCreate);
  EXPECT_EQ(reports_[0].description, "Create error");
  EXPECT_EQ(reports_[0].detail, path("nodir/x.prn") + ": " + std::strerror(ENOENT));
  EXPECT_FALSE(ch.printer.is_open());
  EXPECT_EQ(get("a.prn"), "\r\n1");  // the previous file is closed whole
  ch.printer.line("2");              // goes nowhere
  EXPECT_EQ(get("a.prn"), "\r\n1");
}

// With Abort chosen, set_file throws RunAborted only after leaving the channel closed and making
// exactly one report.
TEST_F(ChannelTest, CreateFailureAbortsWhenTheUserChoosesAbort) {
  choice_ = rt::Choice::Abort;
  rt::Channels ch;
  EXPECT_THROW(ch.alternate.set_file(path("nodir/x")), rt::RunAborted);
  EXPECT_FALSE(ch.alternate.is_open());
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].detail, path("nodir/x.txt") + ": " + std::strerror(ENOENT));
}

// A name with an embedded NUL fails to create, and no file is made under the part of the name
// before the NUL.
TEST_F(ChannelTest, NameWithNulIsACreateError) {
  rt::Channels ch;
  ch.alternate.set_file(path("a.txt") + string("\0x", 2));
  EXPECT_FALSE(ch.alternate.is_open());
  EXPECT_FALSE(exists("a.txt"));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].code, rt::kErrCreate);
}

// Opening /dev/full succeeds, and a short line stays in the buffer, so the write error only
// appears when closing flushes it: kErrWrite with ENOSPC.
TEST_F(ChannelTest, FullDiskIsReportedOnClose) {
  if (!link_full("full.prn")) GTEST_SKIP() << "no /dev/full";
  rt::Channels ch;
  ch.printer.set_file(path("full"));
  ASSERT_TRUE(ch.printer.is_open());
  ch.printer.set_on(true);
  ch.printer.line("A");  // still in the buffer
  EXPECT_TRUE(reports_.empty());
  ch.printer.set_file("");
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].code, rt::kErrWrite);
  EXPECT_EQ(reports_[0].description, "Write error");
  EXPECT_EQ(reports_[0].detail, path("full.prn") + ": " + std::strerror(ENOSPC));
  EXPECT_FALSE(ch.printer.is_open());
}

// A 300000-byte line overflows the buffer, so the write fails inside line() itself. The test uses
// ASSERT_GE because the number of reports per line is not fixed.
TEST_F(ChannelTest, FullDiskIsReportedByTheLineThatMeetsIt) {
  if (!link_full("full.txt")) GTEST_SKIP() << "no /dev/full";
  rt::Channels ch;
  ch.alternate.set_file(path("full"));
  ch.alternate.set_on(true);
  ch.alternate.line(string(300000, 'x'));
  ASSERT_GE(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].code, rt::kErrWrite);
  // Ignore goes on: the channel stays usable and later failures report too.
  const std::size_t before = reports_.size();
  ch.alternate.line(string(300000, 'y'));
  EXPECT_GT(reports_.size(), before);
  EXPECT_TRUE(ch.alternate.is_open());
}

// Abort at close throws, but the channel is closed anyway, so a second close has nothing to flush
// and reports nothing.
TEST_F(ChannelTest, FullDiskAbortLeavesTheChannelClosed) {
  if (!link_full("full.prn")) GTEST_SKIP() << "no /dev/full";
  choice_ = rt::Choice::Abort;
  rt::Channels ch;
  ch.printer.set_file(path("full"));
  ch.printer.set_on(true);
  ch.printer.line("A");
  EXPECT_THROW(ch.printer.set_file(""), rt::RunAborted);
  EXPECT_FALSE(ch.printer.is_open());
  ch.printer.set_file("");  // nothing left to report
  EXPECT_EQ(reports_.size(), 1u);
}

// The destructor's flush fails and the handler answers Abort, yet the destructor must not throw;
// the report is still recorded.
TEST_F(ChannelTest, DestructorSwallowsAnAbortedWriteReport) {
  if (!link_full("full.txt")) GTEST_SKIP() << "no /dev/full";
  choice_ = rt::Choice::Abort;
  EXPECT_NO_THROW({
    rt::Channels ch;
    ch.alternate.set_file(path("full"));
    ch.alternate.set_on(true);
    ch.alternate.line("A");
  });
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].code, rt::kErrWrite);
}

}  // namespace
