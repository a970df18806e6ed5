#include "runtime/lowfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <unordered_set>

#include "runtime/sysfile.h"

namespace rt {
namespace {

// Handles this unit gave out and has not closed. A handle the program kept
// after closing it (or never got) may by now be a descriptor that a table or
// channel owns; checking here keeps a stray write away from it.
class HandleSet {
 public:
  void add(int fd) {
    std::lock_guard lock(mu_);
    fds_.insert(fd);
  }
  bool contains(int fd) {
    std::lock_guard lock(mu_);
    return fds_.count(fd) != 0;
  }
  bool remove(int fd) {
    std::lock_guard lock(mu_);
    return fds_.erase(fd) != 0;
  }

 private:
  std::mutex mu_;
  std::unordered_set<int> fds_;
};

HandleSet& handles() {
  static HandleSet set;
  return set;
}

// A name with a NUL byte would name a different file at the system call.
bool usable_name(const std::string& name) {
  return !name.empty() && name.find('\0') == std::string::npos;
}

int open_handle(const std::string& name, int flags, mode_t mode) {
  if (!usable_name(name)) {
    errno = ENOENT;
    return -1;
  }
  int fd = sys::open(name, flags, mode);
  if (fd < 0) return -1;
  // A directory opens for reading but gives no bytes: say so at the open.
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    sys::close(fd);
    errno = EISDIR;
    return -1;
  }
  handles().add(fd);
  return fd;
}

long clamp_count(long n, std::size_t size) {
  if (n < 0) return 0;
  return static_cast<std::size_t>(n) > size ? static_cast<long>(size) : n;
}

}  // namespace

bool file(const std::string& name) {
  struct stat st;
  return usable_name(name) && ::stat(name.c_str(), &st) == 0;
}

int fopen(const std::string& name) { return open_handle(name, O_RDONLY, 0); }

int fcreate(const std::string& name) {
  return open_handle(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

// Reads until n bytes or the end of the file, so a count below n always means
// the end was reached (the abstract copy relies on that). A failure part way
// is a failure: a short count would pass for the end of the file.
long fread(int handle, std::string& buffer, long n) {
  if (!handles().contains(handle)) {
    errno = EBADF;
    return -1;
  }
  const long want = clamp_count(n, buffer.size());
  long got = 0;
  while (got < want) {
    const ssize_t r = sys::read(handle, buffer.data() + got, static_cast<std::size_t>(want - got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += r;
  }
  return got;
}

long fwrite(int handle, std::string_view text) {
  return fwrite(handle, text, static_cast<long>(text.size()));
}

// A write that fails after some bytes went out returns the count written so
// far (less than asked); one that writes nothing returns -1. errno tells why.
long fwrite(int handle, std::string_view text, long n) {
  if (!handles().contains(handle)) {
    errno = EBADF;
    return -1;
  }
  const long want = clamp_count(n, text.size());
  long put = 0;
  while (put < want) {
    const ssize_t w = sys::write(handle, text.data() + put, static_cast<std::size_t>(want - put));
    if (w < 0) {
      if (errno == EINTR) continue;
      return put > 0 ? put : -1;
    }
    if (w == 0) {  // no progress: give up rather than spin
      errno = ENOSPC;
      return put > 0 ? put : -1;
    }
    put += w;
  }
  return put;
}

bool fclose(int handle) {
  if (!handles().remove(handle)) {
    errno = EBADF;
    return false;
  }
  // Linux releases the descriptor even when close reports EINTR, so no retry.
  return sys::close(handle) == 0;
}

bool ferase(const std::string& name) {
  return usable_name(name) && sys::unlink(name) == 0;
}

std::string with_default_ext(const std::string& name, const std::string& ext) {
  const auto slash = name.rfind('/');
  const auto base = slash == std::string::npos ? 0 : slash + 1;
  return name.find('.', base) == std::string::npos ? name + ext : name;
}

}  // namespace rt
