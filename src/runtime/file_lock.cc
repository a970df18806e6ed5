#include "runtime/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "runtime/sysfile.h"

namespace rt {

FileLock::~FileLock() {
  if (fd_ >= 0) sys::close(fd_);  // closing releases the lock
}

FileLock::State FileLock::take(const std::string& path) {
  if (fd_ >= 0) return State::Held;
  const int fd = sys::open(path, O_RDONLY);
  if (fd < 0) return State::Unlockable;
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    const bool busy = errno == EWOULDBLOCK;
    sys::close(fd);
    return busy ? State::Busy : State::Unlockable;
  }
  fd_ = fd;
  return State::Held;
}

}  // namespace rt
