#include "runtime/channels.h"

#include "runtime/error.h"
#include "runtime/lowfile.h"

namespace rt {
namespace {

// Abstract exports write many short lines; a large buffer keeps them to few
// system calls.
constexpr std::size_t kBufferSize = 64 * 1024;

}  // namespace

Channel::~Channel() {
  // The run is ending either way; a late write error has been reported and
  // the handler's answer no longer matters.
  try {
    close();
  } catch (...) {
  }
}

void Channel::set_file(const std::string& name) {
  if (name.empty()) {
    on_ = false;
    close();
    return;
  }
  close();
  const std::string path = with_default_ext(name, default_ext_);
  std::FILE* fp = nullptr;
  // A NUL byte would make the system open some other, shorter name.
  if (path.find('\0') == std::string::npos) fp = std::fopen(path.c_str(), "wb");
  if (fp == nullptr) {
    raise(kErrCreate, "Create error", path);
    return;
  }
  buffer_ = std::make_unique<char[]>(kBufferSize);
  std::setvbuf(fp, buffer_.get(), _IOFBF, kBufferSize);
  fp_ = fp;
  path_ = path;
}

void Channel::line(std::string_view text) {
  if (fp_ == nullptr || !on_) return;
  bool ok = std::fwrite(line_break_.data(), 1, line_break_.size(), fp_) == line_break_.size();
  if (ok && !text.empty()) ok = std::fwrite(text.data(), 1, text.size(), fp_) == text.size();
  if (!ok) {
    std::clearerr(fp_);  // so an Ignore lets the next line try afresh
    raise(kErrWrite, "Write error", path_);
  }
}

// The stream is detached before the report is raised, so an Abort leaves the
// channel closed and consistent.
void Channel::close() {
  if (fp_ == nullptr) return;
  std::FILE* fp = fp_;
  fp_ = nullptr;
  const std::string path = std::move(path_);
  path_.clear();
  bool ok = std::fflush(fp) == 0;
  ok = std::fclose(fp) == 0 && ok;
  buffer_.reset();
  if (!ok) raise(kErrWrite, "Write error", path);
}

}  // namespace rt
