// The plain console: for pipes, scripts and CI. Screen text becomes lines on
// the output stream, positions are dropped, and input is read a line at a
// time. Error reports go to the error stream and are answered on the input
// stream, so a script can answer them ahead.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/console.h"
#include "runtime/console_dialog.h"

namespace rt {
namespace {

class PlainConsole final : public Console {
 public:
  PlainConsole(std::FILE* in, std::FILE* out, std::FILE* err) : in_(in), out_(out), err_(err) {}
  ~PlainConsole() override { std::free(buffer_); }

  void clear() override {}

  void line(std::string_view text) override { put_line(out_, text); }

  // End of input goes on: the key is not used, so nothing is lost.
  void wait_key(std::string_view prompt) override {
    put_line(out_, prompt);
    std::string ignored;
    read_line(ignored);
  }

  void write_at(int, int, std::string_view text) override { put_line(out_, text); }

  // The first character of the next line; an empty line keeps the value.
  bool read_field(int, int, std::string& value) override {
    std::string answer;
    if (!read_line(answer)) return false;
    if (!answer.empty()) value = answer.substr(0, 1);
    return true;
  }

  Choice report(const Report& report) override {
    put_line(err_, report_text(report));
    return abort_or_ignore([this](std::string_view question) {
      put_line(err_, question);
      std::string answer;
      if (!read_line(answer)) return -1;
      return answer.empty() ? 0 : static_cast<int>(static_cast<unsigned char>(answer[0]));
    });
  }

 private:
  // Each line is flushed at once: the other end may be waiting for it
  // before it writes the next answer.
  static void put_line(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
  }

  // One line without its line end (LF or CR LF). False once input has ended;
  // it stays ended.
  bool read_line(std::string& text) {
    if (ended_) return false;
    ssize_t n = ::getline(&buffer_, &capacity_, in_);
    if (n < 0) {
      ended_ = true;
      return false;
    }
    text.assign(buffer_, static_cast<size_t>(n));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return true;
  }

  std::FILE* in_;
  std::FILE* out_;
  std::FILE* err_;
  char* buffer_ = nullptr;
  size_t capacity_ = 0;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<Console> make_plain_console(std::FILE* in, std::FILE* out, std::FILE* err) {
  return std::make_unique<PlainConsole>(in, out, err);
}

std::unique_ptr<Console> make_plain_console() {
  return make_plain_console(stdin, stdout, stderr);
}

}  // namespace rt
