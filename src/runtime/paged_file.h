// A file read and written at byte offsets through one write-back window.
//
// Tables are opened for exclusive use, so the window may hold written bytes
// until the program moves elsewhere: sequential appends, sequential reads and
// read-modify-write sweeps each cost one system call per window. A jump away
// from the window loads a small one, so scattered reads stay cheap.
//
// While nothing has been written through it, a sweep's next two large
// windows are read by other threads as the program works on the current
// one: the copy out of the page cache is a large part of a pass over the
// line table. Each window read is the one a read there would load, and a
// failed read is reported when the program reaches it, as if read then.
//
// Once written to, a window the program leaves is written out by that
// thread while the program goes on in another buffer; a failed write is
// reported at the next thing the program does with the file that moves
// the window, reads or writes aside, flushes or closes.
//
// Bytes never written below the highest written offset read as zeros. Read,
// write and close failures go to the error report with the file's path and
// the system's reason.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace rt {

class ReadAhead;
class TableFeed;

class PagedFile {
 public:
  // Opens an existing file for reading and writing, or creates it empty
  // (truncating) when create is set. nullptr when the system refuses; errno
  // tells why.
  static std::unique_ptr<PagedFile> open(const std::string& path, bool create);
  ~PagedFile();  // close(), with an Abort chosen there swallowed; never throws
  PagedFile(const PagedFile&) = delete;
  PagedFile& operator=(const PagedFile&) = delete;

  // Reads up to n bytes at off; returns how many were there (short at the end).
  size_t read(uint64_t off, void* dst, size_t n) {
    // A sweep's reads lie in the window: no call, no checks beyond this one.
    if (off >= w0_ && off - w0_ + n <= wvalid_) {
      std::memcpy(dst, buf_.get() + (off - w0_), n);
      return n;
    }
    return read_through_window(off, dst, n);
  }
  // The n bytes at off as they read, in place in the window: valid until the
  // next read, write, flush or close of this file. nullptr when they do not
  // all lie before the end of the file (or n is larger than a window); read()
  // then tells what is there.
  const char* view(uint64_t off, size_t n) {
    if (off >= w0_ && off - w0_ + n <= wvalid_) return buf_.get() + (off - w0_);
    return view_through_window(off, n);
  }
  // A hint that the byte at off is wanted soon: a sweep asks for the rows
  // ahead of it, whose memory another thread may have just filled. Does
  // nothing outside the window.
  void prefetch(uint64_t off) const {
    if (off >= w0_ && off - w0_ < wvalid_) __builtin_prefetch(buf_.get() + (off - w0_));
  }
  void write(uint64_t off, const void* src, size_t n);
  // As read() and write(), but bytes that lie wholly outside the window go
  // straight to or from the file and leave the window where it is: a
  // header rewritten between appends at the far end costs no reload. The
  // bytes of the last such read are kept until a write reaches them, so
  // that reading the same few bytes again (a table's first row at every
  // reopen) costs no call.
  size_t read_aside(uint64_t off, void* dst, size_t n);
  void write_aside(uint64_t off, const void* src, size_t n);
  // Room for n bytes at off in the window, to be filled in place and then
  // given to wrote(off, n): together a write of those bytes without a copy.
  // REQUIRES: n <= max_in_place(); nothing else is done with the file
  // between the two calls.
  char* room(uint64_t off, size_t n);
  void wrote(uint64_t off, size_t n);
  static constexpr size_t max_in_place() { return kWindow - kPage; }
  static constexpr size_t window_size() { return kWindow; }
  // Turns reading ahead on or off for files opened from now on (tests
  // compare the two); returns the old setting. On by default.
  static bool set_reading_ahead(bool on);
  // The same for writing behind.
  static bool set_writing_behind(bool on);
  uint64_t size() const { return size_; }
  // Writes the window's changed bytes out. Reports a failure; returns false.
  bool flush();
  // Flushes and closes the file. Reports a failure; returns false. Further
  // calls do nothing.
  bool close();
  // Drops the window's unwritten bytes (the file has been replaced).
  void discard() {
    stop_reading_ahead();
    settle_behind();
    dirty_lo_ = SIZE_MAX;
    dirty_hi_ = 0;
    aside_.clear();
  }
  // The file's size on disk as the system sees it (what flushed writes
  // reached), or 0 when it cannot tell.
  uint64_t disk_size();
  // From now on, tells feed how far the file holds in order what was
  // written through this object, from the size it has now (all of it on
  // disk), and when a write did not go out whole.
  void feed_to(std::shared_ptr<TableFeed> feed);
  // For a file another object appends to: only its first size bytes are
  // read, as what lies beyond may be being written. The window is
  // forgotten, and reading ahead stops, as it would read short.
  void follow(uint64_t size);
  // The other object has written more: the first size bytes are there.
  // The window is loaded again where it held the old end.
  void grew(uint64_t size);
  // Forgets the window, so that every byte is read from the file again
  // (the other object has rewritten some before the old end).
  void forget_window();
  // The file's identity: two objects over one file have equal ones.
  dev_t device() const { return dev_; }
  ino_t inode() const { return ino_; }
  const std::string& path() const { return path_; }

 private:
  PagedFile(int fd, std::string path, uint64_t size, dev_t dev, ino_t ino);
  size_t read_through_window(uint64_t off, void* dst, size_t n);
  bool outside_window(uint64_t off, size_t n) const { return wcap_ == 0 || off + n <= w0_ || off >= w0_ + wcap_; }
  const char* view_through_window(uint64_t off, size_t n);
  // A write to [off, off + n) makes the kept aside read stale.
  void wrote_over(uint64_t off, size_t n) {
    if (!aside_.empty() && off < aside_off_ + aside_.size() && aside_off_ < off + n) aside_.clear();
  }
  // Makes the window hold [off, off + n), n at most kWindow - kPage.
  void place_window(uint64_t off, size_t n);
  // Whether the window read ahead holds [off, off + n); then it is the
  // window, with what its read found (bytes got, or the error).
  bool take_read_ahead(uint64_t off, size_t n, size_t* want, size_t* loaded, int* error);
  void read_next_ahead();
  bool write_behind();
  bool flush_window();
  // Waits for the write behind; reports it when it failed (false).
  bool settle_behind();
  // The same, when [off, off + n) meets the bytes being written.
  void settle_behind_over(uint64_t off, size_t n);
  ssize_t load(uint64_t start, size_t want);
  // Before the first write: what was read ahead may be older than it.
  void stop_reading_ahead();
  // A write of [off, off + n) reached the file whole.
  void wrote_out(uint64_t off, size_t n);
  void writing() {
    if (!written_) stop_reading_ahead();
    written_ = true;
  }

  static constexpr size_t kWindow = 512 * 1024;
  static constexpr size_t kSmallWindow = 8 * 1024;
  static constexpr size_t kPage = 4096;

  int fd_;
  std::string path_;
  dev_t dev_;
  ino_t ino_;
  uint64_t size_;                // logical size, written bytes included
  // Left uninitialised: only bytes loaded from the file or written are ever
  // read, so a file opened for a few lookups does not pay for zeroing 1 MiB.
  std::unique_ptr<char[]> buf_;
  uint64_t w0_ = 0;              // window start
  size_t wcap_ = 0;              // window size in use (0: no window)
  size_t wvalid_ = 0;            // the window's bytes [0, wvalid_) are the file's
  bool reload_ = false;          // the last load failed: load again
  size_t dirty_lo_ = SIZE_MAX;   // changed range within the window
  size_t dirty_hi_ = 0;
  uint64_t aside_off_ = 0;       // where the kept aside read stands
  std::string aside_;            // its bytes; empty when none is kept
  bool written_ = false;         // anything written through this object
  std::unique_ptr<ReadAhead> ahead_;  // made at the first sweep
  std::unique_ptr<ReadAhead> further_;  // the window after the one ahead_ reads
  bool no_ahead_ = false;        // no thread could be started, or reading ahead is off
  std::unique_ptr<ReadAhead> behind_;  // the window being written, made at the first
  uint64_t behind_w0_ = 0;       // where that window stood
  size_t behind_valid_ = 0;      // and the bytes of the file it held
  bool no_behind_ = false;       // no thread could be started, or writing behind is off
  std::shared_ptr<TableFeed> feed_;  // told what reached the file
  uint64_t fed_ = 0;             // the file holds what was written below this
};

}  // namespace rt
