// A file read and written at byte offsets through one write-back window.
//
// Tables are opened for exclusive use, so the window may hold written bytes
// until the program moves elsewhere: sequential appends, sequential reads and
// read-modify-write sweeps each cost one system call per window. A jump away
// from the window loads a small one, so scattered reads stay cheap.
//
// Bytes never written below the highest written offset read as zeros. Write
// failures go to the error report (code kErrWrite) with the file's path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace rt {

class PagedFile {
 public:
  // Opens an existing file for reading and writing, or creates it empty
  // (truncating) when create is set. nullptr when the system refuses; errno
  // tells why.
  static std::unique_ptr<PagedFile> open(const std::string& path, bool create);
  ~PagedFile();  // flushes (a failure is reported) and closes; never throws
  PagedFile(const PagedFile&) = delete;
  PagedFile& operator=(const PagedFile&) = delete;

  // Reads up to n bytes at off; returns how many were there (short at the end).
  size_t read(uint64_t off, void* dst, size_t n) {
    // A sweep's reads lie in the window: no call, no checks beyond this one.
    if (off >= w0_ && off - w0_ + n <= wvalid_) {
      std::memcpy(dst, buf_.data() + (off - w0_), n);
      return n;
    }
    return read_through_window(off, dst, n);
  }
  void write(uint64_t off, const void* src, size_t n);
  uint64_t size() const { return size_; }
  // Writes the window's changed bytes out. Reports a failure; returns false.
  bool flush();
  const std::string& path() const { return path_; }

 private:
  PagedFile(int fd, std::string path, uint64_t size);
  size_t read_through_window(uint64_t off, void* dst, size_t n);
  // Makes the window hold [off, off + n), n at most kWindow - kPage.
  void place_window(uint64_t off, size_t n);

  static constexpr size_t kWindow = 1024 * 1024;
  static constexpr size_t kSmallWindow = 8 * 1024;
  static constexpr size_t kPage = 4096;

  int fd_;
  std::string path_;
  uint64_t size_;                // logical size, written bytes included
  std::vector<char> buf_;
  uint64_t w0_ = 0;              // window start
  size_t wcap_ = 0;              // window size in use (0: no window)
  size_t wvalid_ = 0;            // the window's bytes [0, wvalid_) are the file's
  size_t dirty_lo_ = SIZE_MAX;   // changed range within the window
  size_t dirty_hi_ = 0;
};

}  // namespace rt
