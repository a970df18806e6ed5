// The plain console over memory streams: what it writes where, how it reads
// the answer field, and the Abort or Ignore dialog of an error report.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "runtime/console.h"

namespace {

// A plain console reading the given input and writing into two strings.
class PlainConsoleTest : public ::testing::Test {
 protected:
  // Feeds the input through a rewound tmpfile so reads start at its beginning, and captures output
  // in two POSIX memory streams. Must be called once before console_ is used.
  void Open(const std::string& input) {
    in_ = std::tmpfile();
    ASSERT_NE(in_, nullptr);
    std::fwrite(input.data(), 1, input.size(), in_);
    std::rewind(in_);
    out_ = open_memstream(&out_buf_, &out_len_);
    err_ = open_memstream(&err_buf_, &err_len_);
    console_ = rt::make_plain_console(in_, out_, err_);
  }
  // The console is destroyed before the streams it writes to are closed; the memstream buffers are
  // freed only after fclose has finalised them.
  void TearDown() override {
    console_.reset();
    if (in_) std::fclose(in_);
    if (out_) std::fclose(out_);
    if (err_) std::fclose(err_);
    std::free(out_buf_);
    std::free(err_buf_);
  }
  // fflush updates out_buf_ and out_len_; without it the returned string can lag behind what was
  // written.
  std::string Out() {
    std::fflush(out_);
    return std::string(out_buf_, out_len_);
  }
  std::string Err() {
    std::fflush(err_);
    return std::string(err_buf_, err_len_);
  }
  // Advances by one after each match, so overlapping matches count: "aaa" contains "aa" twice.
  static int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
  std::FILE* err_ = nullptr;
  char* out_buf_ = nullptr;
  size_t out_len_ = 0;
  char* err_buf_ = nullptr;
  size_t err_len_ = 0;
  std::unique_ptr<rt::Console> console_;
};

// The plain console ignores clear and screen positions: write_at text becomes a line of its own,
// and wait_key prints its prompt followed by a newline.
TEST_F(PlainConsoleTest, ScreenTextBecomesLinesWithoutPositions) {
  Open("\n");
  console_->clear();
  console_->line("");
  console_->line("first line ");
  console_->write_at(10, 10, " There is no file data.txt");
  console_->wait_key("Any key >");
  EXPECT_EQ(Out(), "\nfirst line \n There is no file data.txt\nAny key >\n");
  EXPECT_EQ(Err(), "");
}

// At end of input wait_key returns instead of blocking.
TEST_F(PlainConsoleTest, KeyWaitGoesOnAtEndOfInput) {
  Open("");
  console_->wait_key("Any key >");
  EXPECT_EQ(Out(), "Any key >\n");
}

struct FieldCase {
  const char* input;
  bool answered;
  const char* value;  // the field after the read, starting from " "
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.input)); }

class FieldTest : public PlainConsoleTest, public ::testing::WithParamInterface<FieldCase> {};

// The field takes the first character of the next line, so " n" yields a blank. An empty line
// keeps the old value, CR LF ends a line, and false comes only at end of input; nothing is echoed
// to standard output.
TEST_P(FieldTest, TakesTheFirstCharacterOfTheNextLine) {
  Open(GetParam().input);
  std::string value = " ";
  EXPECT_EQ(console_->read_field(11, 25, value), GetParam().answered);
  EXPECT_EQ(value, GetParam().value);
  EXPECT_EQ(Out(), "");
}

INSTANTIATE_TEST_SUITE_P(Answers, FieldTest,
                         ::testing::Values(FieldCase{"y\n", true, "y"}, FieldCase{"N\n", true, "N"},
                                           FieldCase{"no thanks\n", true, "n"},
                                           FieldCase{"n", true, "n"},  // last line without LF
                                           FieldCase{"\n", true, " "},    // empty: value kept
                                           FieldCase{"\r\n", true, " "},  // CR LF line end
                                           FieldCase{" n\n", true, " "},
                                           FieldCase{"", false, " "}));

// The empty second line keeps "y", and end of input returns false without touching the value.
TEST_F(PlainConsoleTest, FieldKeepsTheLastAnswerOnAnEmptyLine) {
  Open("y\n\n");
  std::string value = " ";
  ASSERT_TRUE(console_->read_field(11, 25, value));
  ASSERT_TRUE(console_->read_field(11, 25, value));
  EXPECT_EQ(value, "y");
  EXPECT_FALSE(console_->read_field(11, 25, value));
  EXPECT_EQ(value, "y");
}

struct DialogCase {
  const char* answers;
  rt::Choice choice;
  int first_questions;
  int second_questions;
};

void PrintTo(const DialogCase& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.answers)); }

class ReportDialogTest : public PlainConsoleTest, public ::testing::WithParamInterface<DialogCase> {};

// Each case expects a single "Error 20: ..." line however often the questions repeat; the two
// question lines are counted to trace the path through the dialog.
TEST_P(ReportDialogTest, AsksAbortOrIgnoreOnStandardError) {
  Open(GetParam().answers);
  rt::Choice choice = console_->report(rt::Report{rt::kErrCreate, "cannot create table", "data.dbf"});
  EXPECT_EQ(choice, GetParam().choice);
  const std::string err = Err();
  EXPECT_EQ(err.rfind("Error 20: cannot create table: data.dbf\nAbort or Ignore? (A/I)\n", 0), 0u) << err;
  EXPECT_EQ(Count(err, "Abort or Ignore? (A/I)\n"), GetParam().first_questions) << err;
  EXPECT_EQ(Count(err, "Ignore: are you sure? (Y/N)\n"), GetParam().second_questions) << err;
  EXPECT_EQ(Count(err, "Error 20"), 1) << err;
  EXPECT_EQ(Out(), "");
}

using rt::Choice;
// Trace of "x\n\n i\ni\ny\n": "x", the empty line and " i" each repeat the first question, then
// "i" and "y" confirm Ignore, giving 4 first questions and 1 second. "n" or an empty line at the
// second question returns to the first, and end of input at either question gives Abort.
INSTANTIATE_TEST_SUITE_P(
    Answers, ReportDialogTest,
    ::testing::Values(DialogCase{"a\n", Choice::Abort, 1, 0}, DialogCase{"A\n", Choice::Abort, 1, 0},
                      DialogCase{"abort\n", Choice::Abort, 1, 0},
                      DialogCase{"i\ny\n", Choice::Ignore, 1, 1}, DialogCase{"I\nY\n", Choice::Ignore, 1, 1},
                      DialogCase{"ignore\nyes\n", Choice::Ignore, 1, 1},
                      // Not sure: back to the first question.
                      DialogCase{"i\nn\na\n", Choice::Abort, 2, 1}, DialogCase{"i\n\ni\ny\n", Choice::Ignore, 2, 2},
                      // Anything else asks again.
                      DialogCase{"x\n\n i\ni\ny\n", Choice::Ignore, 4, 1},
                      // Nobody answers: Abort, at either question.
                      DialogCase{"", Choice::Abort, 1, 0}, DialogCase{"i\n", Choice::Abort, 1, 1},
                      DialogCase{"x\n", Choice::Abort, 2, 0}));

// Without a detail the error line ends after the description, with no trailing ": ".
TEST_F(PlainConsoleTest, ReportWithoutDetailShowsCodeAndText) {
  Open("a\n");
  console_->report(rt::Report{rt::kErrWrite, "write failed", ""});
  EXPECT_EQ(Err(), "Error 24: write failed\nAbort or Ignore? (A/I)\n");
}

// A script answers the reports of a run ahead, one line per answer.
TEST_F(PlainConsoleTest, ReportsReadTheirAnswersInTurn) {
  // "i" and "y" answer the first report, "A" the second, and the third meets end of input, which
  // means Abort.
  Open("i\ny\nA\n");
  EXPECT_EQ(console_->report(rt::Report{rt::kErrOpen, "cannot open table", "data.dbf"}), Choice::Ignore);
  EXPECT_EQ(console_->report(rt::Report{rt::kErrOpen, "cannot open table", "core.dbf"}), Choice::Abort);
  EXPECT_EQ(console_->report(rt::Report{rt::kErrOpen, "cannot open table", "au.dbf"}), Choice::Abort);
}

// The answer field and the reports share one input: what one reads is gone
// for the other.
TEST_F(PlainConsoleTest, FieldAndReportShareTheInput) {
  // wait_key consumes the empty line, read_field takes "y", the report takes "a", and the last
  // read finds nothing left.
  Open("\ny\na\n");
  console_->wait_key("Any key >");
  std::string value = " ";
  ASSERT_TRUE(console_->read_field(11, 25, value));
  EXPECT_EQ(value, "y");
  EXPECT_EQ(console_->report(rt::Report{rt::kErrCreate, "cannot create table", "cr.dbf"}), Choice::Abort);
  EXPECT_FALSE(console_->read_field(11, 25, value));
}

}  // namespace
