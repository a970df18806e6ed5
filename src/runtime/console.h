// The console under the program's screen operations. Two forms: a curses
// screen when standard input and output are terminals, and a plain form for
// pipes and scripts, where output is lines on standard output and input is
// read a line at a time.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/error.h"

namespace rt {

class Console {
 public:
  virtual ~Console() = default;
  // Clears the whole screen and puts the cursor at row 0, column 0.
  virtual void clear() = 0;
  // Line output to the screen: a line break, then the text.
  virtual void line(std::string_view text) = 0;
  // Starts a new line, writes the prompt and waits for one key.
  virtual void wait_key(std::string_view prompt) = 0;
  // Writes text at a row and column (both from 0).
  virtual void write_at(int row, int col, std::string_view text) = 0;
  // A one-character input field at row, col showing value; on return value
  // holds what was entered. Returns false when input has ended and nobody
  // can answer.
  virtual bool read_field(int row, int col, std::string& value) = 0;
  // Shows an error report and asks Abort or Ignore (Ignore is confirmed by a
  // second question). Drawn even while console output is off.
  virtual Choice report(const Report& report) = 0;
};

// The curses console when stdin and stdout are terminals, else the plain one.
std::unique_ptr<Console> make_console();
std::unique_ptr<Console> make_plain_console();
// The plain form over the given streams (tests use memory streams). The
// streams must outlive the console.
std::unique_ptr<Console> make_plain_console(std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace rt
