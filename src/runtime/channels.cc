#include "runtime/channels.h"

#include <fcntl.h>

#include <exception>
#include <utility>

#include "runtime/error.h"
#include "runtime/lowfile.h"
#include "runtime/sysfile.h"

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
  if (fd_ >= 0) sys::close(fd_);
}

void Channel::set_file(const std::string& name) {
  if (name.empty()) {
    on_ = false;
    close();
    return;
  }
  close();
  const std::string path = with_default_ext(name, default_ext_);
  const int fd = sys::open(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) {
    raise(kErrCreate, "Create error", sys::reason(path));
    return;
  }
  fd_ = fd;
  path_ = path;
  buffer_.reserve(kBufferSize);
}

void Channel::line(std::string_view text) {
  if (fd_ < 0 || !on_) return;
  if (buffer_.size() + line_break_.size() + text.size() > kBufferSize) drain();
  buffer_ += line_break_;
  buffer_ += text;
  if (buffer_.size() >= kBufferSize) drain();  // a long line goes out at once
}

// The buffer is emptied before the report is raised, so an Ignore lets the
// next line try afresh and an Abort leaves the channel consistent.
void Channel::drain() {
  if (fd_ < 0 || buffer_.empty()) return;
  const bool ok = sys::write_all(fd_, buffer_.data(), buffer_.size());
  const int err = errno;
  buffer_.clear();
  if (!ok) raise(kErrWrite, "Write error", sys::reason(path_, err));
}

// The descriptor is detached before any report is raised, so an Abort
// leaves the channel closed and consistent.
void Channel::close() {
  if (fd_ < 0) return;
  std::exception_ptr abort;
  try {
    drain();
  } catch (const RunAborted&) {
    abort = std::current_exception();
  }
  const int fd = std::exchange(fd_, -1);
  const std::string path = std::exchange(path_, std::string());
  buffer_.clear();
  const bool closed = sys::close(fd) == 0;
  if (abort) std::rethrow_exception(abort);
  if (!closed) raise(kErrWrite, "Close error", sys::reason(path));
}

}  // namespace rt
