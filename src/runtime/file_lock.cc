#include "runtime/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include <unistd.h>

namespace rt {

// The lock's descriptor bypasses the file layer: it carries no data, and
// faults tried on the input's reads and writes are not meant for it.
FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

FileLock::State FileLock::take(const std::string& path) {
  if (fd_ >= 0) return State::Held;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return State::Unlockable;
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    const bool busy = errno == EWOULDBLOCK;
    ::close(fd);
    return busy ? State::Busy : State::Unlockable;
  }
  fd_ = fd;
  return State::Held;
}

}  // namespace rt
