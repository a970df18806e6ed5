#include "runtime/paged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "runtime/error.h"
#include "runtime/sysfile.h"
#include "runtime/table_feed.h"

namespace rt {

// One read or write at a time, from or into a buffer of its own, on a
// thread of its own. The program starts one, goes on, and waits for it when
// it needs the bytes, the file or the buffer; the buffer changes hands only
// while nothing runs.
//
// A sweep takes its next window soon after asking for it: the program
// waits for it awake for a short while before it sleeps, since waking a
// sleeping thread costs tens of microseconds, a tenth of a window's read.
// The thread itself waits for requests asleep.
class ReadAhead {
 public:
  ReadAhead(int fd, size_t capacity) : fd_(fd), buf_(std::make_unique_for_overwrite<char[]>(capacity)) {}
  ~ReadAhead() {
    stop_.store(true, std::memory_order_release);
    wake();
    if (thread_.joinable()) thread_.join();
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Starts reading [off, off + n). False when no thread could be started.
  bool start(uint64_t off, size_t n) { return request(false, off, 0, n); }
  // Starts writing the buffer's n bytes from at to the file at off. False
  // when no thread could be started.
  bool start_write(uint64_t off, size_t at, size_t n) { return request(true, off, at, n); }

 private:
  bool request(bool write, uint64_t off, size_t at, size_t n) {
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        return false;
      }
    }
    write_ = write;  // read by the thread once it sees the request
    off_ = off;
    at_ = at;
    want_ = n;
    done_.store(false, std::memory_order_relaxed);
    requested_.store(true, std::memory_order_release);
    wake();
    started_ = true;
    return true;
  }

 public:
  bool started() const { return started_; }
  // Waits for the read started last; its buffer may then be taken.
  void wait() {
    await([this] { return done_.load(std::memory_order_acquire); });
    started_ = false;
  }
  uint64_t off() const { return off_; }
  size_t want() const { return want_; }
  ssize_t got() const { return got_; }
  int error() const { return error_; }
  std::unique_ptr<char[]>& buffer() { return buf_; }

 private:
  // How long a side waits awake: about twice the time one window takes to
  // read from the page cache.
  static constexpr auto kAwake = std::chrono::microseconds(500);

  void run() {
    for (;;) {
      // The next request comes when the program has worked through a
      // window, which takes longer than a read: waiting for it awake would
      // take a processor from the steps that run beside this one.
      await([this] {
        return requested_.load(std::memory_order_acquire) || stop_.load(std::memory_order_acquire);
      }, false);
      if (stop_.load(std::memory_order_acquire)) return;
      requested_.store(false, std::memory_order_relaxed);
      if (write_) {
        const bool whole = sys::pwrite_all(fd_, buf_.get() + at_, want_, off_);
        error_ = whole ? 0 : errno;
        got_ = whole ? ssize_t(want_) : -1;
      } else {
        ssize_t r = sys::pread_full(fd_, buf_.get(), want_, off_);
        error_ = r < 0 ? errno : 0;
        got_ = r;
      }
      done_.store(true, std::memory_order_release);
      wake();
    }
  }

  // Until ready() holds: awake for a while (only with another processor to
  // run the other side), then asleep until woken.
  template <typename Ready>
  void await(Ready ready, bool awake = true) {
    static const bool others_run = std::thread::hardware_concurrency() > 1;
    if (ready()) return;
    if (others_run && awake) {
      const auto until = std::chrono::steady_clock::now() + kAwake;
      for (int spin = 1;; ++spin) {
        if (ready()) return;
        if (spin % 64 == 0 && std::chrono::steady_clock::now() > until) break;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      }
    }
    std::unique_lock lock(mu_);
    cv_.wait(lock, ready);
  }
  // The change a waiter looks for was stored before: taking the lock here
  // orders it before the waiter's last look under the lock, so a waiter
  // either sees it or is asleep and notified.
  void wake() {
    { std::lock_guard lock(mu_); }
    cv_.notify_all();
  }

  const int fd_;
  std::unique_ptr<char[]> buf_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> requested_{false};
  std::atomic<bool> done_{false};
  bool started_ = false;  // the program's side: a read was started and not waited for
  // Written by one side before it stores requested_ or done_, read by the
  // other after it has seen that store.
  uint64_t off_ = 0;
  size_t at_ = 0;
  size_t want_ = 0;
  bool write_ = false;
  ssize_t got_ = 0;
  int error_ = 0;
};

namespace {
std::atomic<bool> reading_ahead{true};
std::atomic<bool> writing_behind{true};
}  // namespace

bool PagedFile::set_reading_ahead(bool on) { return reading_ahead.exchange(on); }
bool PagedFile::set_writing_behind(bool on) { return writing_behind.exchange(on); }

std::unique_ptr<PagedFile> PagedFile::open(const std::string& path, bool create) {
  int flags = O_RDWR | (create ? O_CREAT | O_TRUNC : 0);
  int fd = sys::open(path, flags, 0644);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    sys::close(fd);
    errno = err;
    return nullptr;
  }
  return std::unique_ptr<PagedFile>(new PagedFile(fd, path, uint64_t(st.st_size), st.st_dev, st.st_ino));
}

PagedFile::PagedFile(int fd, std::string path, uint64_t size, dev_t dev, ino_t ino)
    : fd_(fd), path_(std::move(path)), dev_(dev), ino_(ino), size_(size),
      buf_(std::make_unique_for_overwrite<char[]>(kWindow)), no_ahead_(!reading_ahead),
      no_behind_(!writing_behind) {}

PagedFile::~PagedFile() {
  try {
    close();
  } catch (...) {
    // An abort chosen at the report while closing: the file is closed anyway.
  }
  stop_reading_ahead();
  if (behind_ && behind_->started()) behind_->wait();  // the write is given up, not its file
  if (fd_ >= 0) sys::close(fd_);
}

bool PagedFile::close() {
  if (fd_ < 0) return true;
  stop_reading_ahead();
  bool ok = flush();
  int fd = fd_;
  fd_ = -1;
  if (sys::close(fd) != 0) {
    raise(kErrWrite, "Close error", sys::reason(path_));
    ok = false;
  }
  return ok;
}

uint64_t PagedFile::disk_size() {
  settle_behind();  // a failed write is reported; the disk still holds what it holds
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return 0;
  return uint64_t(st.st_size);
}

bool PagedFile::settle_behind() {
  if (!behind_ || !behind_->started()) return true;
  behind_->wait();
  if (behind_->got() >= 0) {
    wrote_out(behind_->off(), behind_->want());
    return true;
  }
  if (feed_) feed_->lost();
  raise(kErrWrite, "Write error", sys::reason(path_, behind_->error()));
  return false;
}

// Reads and writes of other bytes need not wait for the write behind.
void PagedFile::settle_behind_over(uint64_t off, size_t n) {
  if (!behind_ || !behind_->started()) return;
  if (off < behind_->off() + behind_->want() && behind_->off() < off + n) settle_behind();
}

// The window's changed bytes go out on the writing thread, from the buffer
// the window leaves behind; the program goes on in the other one. A failed
// write is reported at the next thing done with the file.
bool PagedFile::write_behind() {
  if (no_behind_ || fd_ < 0 || wcap_ != kWindow) return false;
  settle_behind();
  if (!behind_) behind_ = std::make_unique<ReadAhead>(fd_, kWindow);
  std::swap(buf_, behind_->buffer());
  if (!behind_->start_write(w0_ + dirty_lo_, dirty_lo_, dirty_hi_ - dirty_lo_)) {
    std::swap(buf_, behind_->buffer());
    behind_.reset();
    no_behind_ = true;
    return false;
  }
  behind_w0_ = w0_;
  behind_valid_ = wvalid_;
  dirty_lo_ = SIZE_MAX;
  dirty_hi_ = 0;
  return true;
}

// Loads [start, start + want) into the window: what the window being
// written holds comes from it, the rest from the file, which the write
// does not touch there.
ssize_t PagedFile::load(uint64_t start, size_t want) {
  if (behind_ && behind_->started()) {
    const uint64_t end = behind_w0_ + behind_valid_;
    if (start >= behind_w0_ && start < end) {
      const size_t have = size_t(std::min<uint64_t>(want, end - start));
      std::memcpy(buf_.get(), behind_->buffer().get() + (start - behind_w0_), have);
      if (have == want) return ssize_t(want);
      ssize_t r = sys::pread_full(fd_, buf_.get() + have, want - have, start + have);
      return r < 0 ? r : ssize_t(have) + r;
    }
    if (start < end && start + want > behind_w0_) settle_behind();
  }
  return sys::pread_full(fd_, buf_.get(), want, start);
}

bool PagedFile::flush() {
  // A failed write behind is reported and does not stop this one, as when
  // each window was written as the program left it.
  if (!settle_behind()) {
    flush_window();
    return false;
  }
  return flush_window();
}

bool PagedFile::flush_window() {
  if (dirty_lo_ >= dirty_hi_ || fd_ < 0) return true;
  const char* p = buf_.get() + dirty_lo_;
  size_t n = dirty_hi_ - dirty_lo_;
  uint64_t off = w0_ + dirty_lo_;
  dirty_lo_ = SIZE_MAX;
  dirty_hi_ = 0;
  if (!sys::pwrite_all(fd_, p, n, off)) {
    if (feed_) feed_->lost();
    raise(kErrWrite, "Write error", sys::reason(path_));
    return false;
  }
  wrote_out(off, n);
  return true;
}

void PagedFile::wrote_out(uint64_t off, size_t n) {
  if (!feed_ || off > fed_ || off + n <= fed_) return;
  fed_ = off + n;
  feed_->reached(fed_);
}

void PagedFile::feed_to(std::shared_ptr<TableFeed> feed) {
  feed_ = std::move(feed);
  fed_ = size_;
}

void PagedFile::follow(uint64_t size) {
  forget_window();
  no_ahead_ = true;
  size_ = size;
}

void PagedFile::grew(uint64_t size) {
  if (size <= size_) return;
  if (wcap_ != 0 && wvalid_ < wcap_) reload_ = true;
  aside_.clear();
  size_ = size;
}

void PagedFile::forget_window() {
  stop_reading_ahead();
  wcap_ = 0;
  wvalid_ = 0;
  reload_ = false;
  aside_.clear();
}

void PagedFile::place_window(uint64_t off, size_t n) {
  if (wcap_ != 0 && !reload_ && off >= w0_ && off + n <= w0_ + wcap_) return;
  // Reaching into or just past the window is a sweep: take a large window.
  // Otherwise a small one, so that scattered reads stay cheap. The window
  // starts on a page boundary and holds the whole access when it can, so
  // that a record across the old window's end does not bounce between two.
  bool sequential = wcap_ != 0 && off >= w0_ && off <= w0_ + wcap_;
  // A sweep's written window is written behind; a jump elsewhere would
  // soon wait for it, and writes it at once.
  if (dirty_lo_ < dirty_hi_ && !(sequential && write_behind())) flush();
  // A file that fits in one large window is taken whole, so that lookups
  // jumping about a small table or index read it once.
  bool whole = size_ <= kWindow - kPage && off + n <= kWindow - kPage;
  uint64_t start = whole ? 0 : off & ~uint64_t(kPage - 1);
  size_t reach = size_t(off - start) + n;
  wcap_ = sequential || whole || reach > kSmallWindow ? kWindow : kSmallWindow;
  w0_ = start;
  bool swept = sequential;  // a sweep's window: the next one is read ahead
  size_t loaded = 0;
  size_t want = 0;
  int read_error = 0;
  if (take_read_ahead(off, n, &want, &loaded, &read_error)) {
    swept = true;
  } else if (start < size_ && fd_ >= 0) {
    want = size_t(std::min<uint64_t>(wcap_, size_ - start));
    ssize_t r = load(start, want);
    if (r < 0) {
      read_error = errno;
    } else {
      loaded = size_t(r);
    }
  }
  // What the file could not give reads as zeros. The part of the window past
  // the end of the file is left as it is: writes fill it from the front
  // (zeroing any gap they leave), and reads never reach past the end.
  std::memset(buf_.get() + loaded, 0, want - loaded);
  wvalid_ = want;
  // The zeros stand in for this access only: the next one reads again.
  reload_ = read_error != 0;
  if (read_error != 0) {
    raise(kErrRead, "Read error", sys::reason(path_, read_error));
    return;
  }
  if (swept) read_next_ahead();
}

bool PagedFile::take_read_ahead(uint64_t off, size_t n, size_t* want, size_t* loaded, int* error) {
  if (!ahead_ || !ahead_->started()) return false;
  ahead_->wait();
  const uint64_t at = ahead_->off();
  if (wcap_ != kWindow || off < at || off + n > at + ahead_->want()) return false;
  std::swap(buf_, ahead_->buffer());
  w0_ = at;
  *want = ahead_->want();
  *loaded = ahead_->got() < 0 ? 0 : size_t(ahead_->got());
  *error = ahead_->got() < 0 ? ahead_->error() : 0;
  // The window after this one may be being read already.
  std::swap(ahead_, further_);
  return true;
}

// A sweep reaching past this window places the next one from the last page
// of this one: that one is read now, and the one after it beside it, so
// that a sweep whose reading thread is held up a moment (the processors
// are busy with the steps beside it) does not wait for it.
void PagedFile::read_next_ahead() {
  if (written_ || no_ahead_ || fd_ < 0 || wcap_ != kWindow || w0_ + wvalid_ >= size_) return;
  uint64_t next = w0_ + kWindow - kPage;
  for (std::unique_ptr<ReadAhead>* reader : {&ahead_, &further_}) {
    if (next >= size_) return;
    std::unique_ptr<ReadAhead>& r = *reader;
    const size_t n = size_t(std::min<uint64_t>(kWindow, size_ - next));
    if (r && r->started()) {
      if (r->off() == next && r->want() == n) {
        next += kWindow - kPage;
        continue;
      }
      r->wait();
    }
    if (!r) r = std::make_unique<ReadAhead>(fd_, kWindow);
    if (!r->start(next, n)) {
      stop_reading_ahead();
      no_ahead_ = true;
      return;
    }
    next += kWindow - kPage;
  }
}

void PagedFile::stop_reading_ahead() {
  for (std::unique_ptr<ReadAhead>* reader : {&ahead_, &further_}) {
    std::unique_ptr<ReadAhead>& r = *reader;
    if (r && r->started()) r->wait();
    r.reset();
  }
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
    std::memcpy(out + done, buf_.get() + in, take);
    done += take;
  }
  return n;
}

const char* PagedFile::view_through_window(uint64_t off, size_t n) {
  if (off > size_ || n > size_ - off || n > kWindow - kPage) return nullptr;
  place_window(off, n);
  if (off < w0_ || off - w0_ + n > wvalid_) return nullptr;
  return buf_.get() + (off - w0_);
}

char* PagedFile::room(uint64_t off, size_t n) {
  writing();
  place_window(off, n);
  size_t at = size_t(off - w0_);
  if (at > wvalid_) std::memset(buf_.get() + wvalid_, 0, at - wvalid_);
  wvalid_ = std::max(wvalid_, at);
  return buf_.get() + at;
}

void PagedFile::wrote(uint64_t off, size_t n) {
  if (n == 0) return;
  writing();
  wrote_over(off, n);
  size_t at = size_t(off - w0_);
  wvalid_ = std::max(wvalid_, at + n);
  dirty_lo_ = std::min(dirty_lo_, at);
  dirty_hi_ = std::max(dirty_hi_, at + n);
  size_ = std::max(size_, off + n);
}

void PagedFile::write(uint64_t off, const void* src, size_t n) {
  writing();
  wrote_over(off, n);
  const char* in = static_cast<const char*>(src);
  size_t done = 0;
  while (done < n) {
    uint64_t pos = off + done;
    place_window(pos, std::min(n - done, kWindow - kPage));
    size_t at = size_t(pos - w0_);
    size_t take = std::min(n - done, wcap_ - at);
    if (at > wvalid_) std::memset(buf_.get() + wvalid_, 0, at - wvalid_);
    std::memcpy(buf_.get() + at, in + done, take);
    wvalid_ = std::max(wvalid_, at + take);
    dirty_lo_ = std::min(dirty_lo_, at);
    dirty_hi_ = std::max(dirty_hi_, at + take);
    done += take;
  }
  size_ = std::max(size_, off + n);
}

size_t PagedFile::read_aside(uint64_t off, void* dst, size_t n) {
  if (!outside_window(off, n) || fd_ < 0) return read(off, dst, n);
  if (off >= size_) return 0;
  n = size_t(std::min<uint64_t>(n, size_ - off));
  if (n != 0 && off == aside_off_ && n == aside_.size()) {
    std::memcpy(dst, aside_.data(), n);
    return n;
  }
  // Only the window holds bytes not yet written: the file has the rest.
  settle_behind_over(off, n);
  ssize_t r = sys::pread_full(fd_, dst, n, off);
  size_t got = r < 0 ? 0 : size_t(r);
  std::memset(static_cast<char*>(dst) + got, 0, n - got);
  if (r < 0) {
    aside_.clear();
    raise(kErrRead, "Read error", sys::reason(path_));
  } else if (got == n && n <= kSmallWindow) {
    aside_off_ = off;
    aside_.assign(static_cast<const char*>(dst), n);
  }
  return n;
}

void PagedFile::write_aside(uint64_t off, const void* src, size_t n) {
  if (!outside_window(off, n) || fd_ < 0 || off > size_) return write(off, src, n);
  writing();
  wrote_over(off, n);
  settle_behind_over(off, n);
  if (!sys::pwrite_all(fd_, src, n, off)) {
    if (feed_) feed_->lost();
    raise(kErrWrite, "Write error", sys::reason(path_));
    return;
  }
  wrote_out(off, n);
  size_ = std::max(size_, off + n);
}

}  // namespace rt
