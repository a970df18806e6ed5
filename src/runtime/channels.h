// Text channels: the printer file and the alternate file that line output
// writes to. Opening, switching and closing write nothing; each line output
// writes its line break first (CR LF to the printer file, LF to the alternate
// file), then the value's bytes.
#pragma once

#include <string>
#include <string_view>

namespace rt {

class Channel {
 public:
  Channel(std::string default_ext, std::string line_break)
      : default_ext_(std::move(default_ext)), line_break_(std::move(line_break)) {}
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // A name opens the file (the default extension added when the name has
  // none), created empty or replaced; an empty name closes it and switches
  // the channel off. A file that cannot be created goes to the error report
  // and leaves the channel closed. Output is buffered: a failing write (a
  // full disk) is reported by the line output or the close that meets it.
  void set_file(const std::string& name);
  void set_on(bool on) { on_ = on; }
  bool on() const { return on_; }
  bool is_open() const { return fd_ >= 0; }
  const std::string& default_ext() const { return default_ext_; }
  const std::string& line_break() const { return line_break_; }

  // Writes the line break and the text when the channel is open and on.
  void line(std::string_view text);

 private:
  void close();
  // Writes the buffer out; reports and empties it when the write fails.
  void drain();
  std::string default_ext_;
  std::string line_break_;
  std::string path_;
  int fd_ = -1;
  std::string buffer_;
  bool on_ = false;
};

struct Channels {
  Channel printer{".prn", "\r\n"};
  Channel alternate{".txt", "\n"};
};

}  // namespace rt
