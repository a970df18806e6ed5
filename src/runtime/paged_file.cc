#include "runtime/paged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "runtime/error.h"

namespace rt {

std::unique_ptr<PagedFile> PagedFile::open(const std::string& path, bool create) {
  int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : 0);
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return nullptr;
  }
  return std::unique_ptr<PagedFile>(new PagedFile(fd, path, uint64_t(st.st_size)));
}

PagedFile::PagedFile(int fd, std::string path, uint64_t size)
    : fd_(fd), path_(std::move(path)), size_(size), buf_(kWindow) {}

PagedFile::~PagedFile() {
  try {
    flush();
  } catch (...) {
    // An abort chosen at the report while closing: the file is closed anyway.
  }
  ::close(fd_);
}

bool PagedFile::flush() {
  if (dirty_lo_ >= dirty_hi_) return true;
  const char* p = buf_.data() + dirty_lo_;
  size_t n = dirty_hi_ - dirty_lo_;
  uint64_t off = w0_ + dirty_lo_;
  dirty_lo_ = SIZE_MAX;
  dirty_hi_ = 0;
  while (n > 0) {
    ssize_t w = ::pwrite(fd_, p, n, off_t(off));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      raise(kErrWrite, "Write error", path_ + ": " + std::strerror(w < 0 ? errno : ENOSPC));
      return false;
    }
    p += w;
    n -= size_t(w);
    off += uint64_t(w);
  }
  return true;
}

void PagedFile::place_window(uint64_t off, size_t n) {
  if (wcap_ != 0 && off >= w0_ && off + n <= w0_ + wcap_) return;
  flush();
  // Reaching into or just past the window is a sweep: take a large window.
  // Otherwise a small one, so that scattered reads stay cheap. The window
  // starts on a page boundary and holds the whole access when it can, so
  // that a record across the old window's end does not bounce between two.
  bool sequential = wcap_ != 0 && off >= w0_ && off <= w0_ + wcap_;
  uint64_t start = off & ~uint64_t(kPage - 1);
  size_t reach = size_t(off - start) + n;
  wcap_ = sequential || reach > kSmallWindow ? kWindow : kSmallWindow;
  w0_ = start;
  size_t loaded = 0;
  size_t want = 0;
  int read_error = 0;
  if (start < size_) {
    want = size_t(std::min<uint64_t>(wcap_, size_ - start));
    while (loaded < want) {
      ssize_t r = ::pread(fd_, buf_.data() + loaded, want - loaded, off_t(start + loaded));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) read_error = errno;
      if (r <= 0) break;
      loaded += size_t(r);
    }
  }
  // What the file could not give reads as zeros. The part of the window past
  // the end of the file is left as it is: writes fill it from the front
  // (zeroing any gap they leave), and reads never reach past the end.
  std::memset(buf_.data() + loaded, 0, want - loaded);
  wvalid_ = want;
  if (read_error != 0) raise(kErrRead, "Read error", path_ + ": " + std::strerror(read_error));
}

size_t PagedFile::read_through_window(uint64_t off, void* dst, size_t n) {
  if (off >= size_) return 0;
  n = size_t(std::min<uint64_t>(n, size_ - off));
  char* out = static_cast<char*>(dst);
  size_t done = 0;
  while (done < n) {
    uint64_t pos = off + done;
    place_window(pos, std::min(n - done, kWindow - kPage));
    size_t in = size_t(pos - w0_);
    size_t take = std::min(n - done, wcap_ - in);
    std::memcpy(out + done, buf_.data() + in, take);
    done += take;
  }
  return n;
}

void PagedFile::write(uint64_t off, const void* src, size_t n) {
  const char* in = static_cast<const char*>(src);
  size_t done = 0;
  while (done < n) {
    uint64_t pos = off + done;
    place_window(pos, std::min(n - done, kWindow - kPage));
    size_t at = size_t(pos - w0_);
    size_t take = std::min(n - done, wcap_ - at);
    if (at > wvalid_) std::memset(buf_.data() + wvalid_, 0, at - wvalid_);
    std::memcpy(buf_.data() + at, in + done, take);
    wvalid_ = std::max(wvalid_, at + take);
    dirty_lo_ = std::min(dirty_lo_, at);
    dirty_hi_ = std::max(dirty_hi_, at + take);
    done += take;
  }
  size_ = std::max(size_, off + n);
}

}  // namespace rt
