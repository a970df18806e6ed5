#include "runtime/sysfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>
#include <utility>

#include "runtime/error.h"

namespace rt::sys {
namespace {

struct State {
  std::mutex mu;
  std::mutex hook_mu;  // a file's reads may be asked for from another thread
  std::unordered_map<int, std::string> paths;
  FaultHook hook;
};

State& state() {
  static State s;
  return s;
}

// The hook's verdict: 0 to go on, or an errno value already stored in errno.
int fault(Op op, const std::string& path, size_t* count) {
  State& s = state();
  if (!s.hook) return 0;
  std::lock_guard lock(s.hook_mu);
  int err = s.hook(op, path, count);
  if (err != 0) errno = err;
  return err;
}

// Read and write check the hook with the descriptor's path; when no hook is
// installed the lookup is skipped, so the common path costs nothing more.
int fault_at(Op op, int fd, size_t* count) {
  if (!state().hook) return 0;
  return fault(op, path_of(fd), count);
}

}  // namespace

const char* op_name(Op op) {
  switch (op) {
    case Op::Open: return "open";
    case Op::Create: return "create";
    case Op::Read: return "read";
    case Op::Write: return "write";
    case Op::Rename: return "rename";
    case Op::Close: return "close";
    case Op::Remove: return "remove";
  }
  return "?";
}

namespace {
thread_local bool stop_at_abort = false;
thread_local uint64_t asked_offset = UINT64_MAX;

// Asks the hook about a read or write at off.
int fault_at_offset(Op op, int fd, size_t* count, uint64_t off) {
  asked_offset = off;
  const int err = fault_at(op, fd, count);
  asked_offset = UINT64_MAX;
  return err;
}

// Whether this thread may no longer open, create, rename or remove files.
// Asked with the answers held, so that the operation, the fault hook
// included, comes wholly before or after an Abort.
bool stopped(std::optional<HoldAnswers>& held) {
  if (!stop_at_abort) return false;
  held.emplace();
  if (!abort_chosen()) return false;
  errno = ECANCELED;
  return true;
}
}  // namespace

StopAtAbort::StopAtAbort() : outer_(std::exchange(stop_at_abort, true)) {}
StopAtAbort::~StopAtAbort() { stop_at_abort = outer_; }
bool StopAtAbort::active() { return stop_at_abort; }

FaultHook set_fault_hook(FaultHook hook) { return std::exchange(state().hook, std::move(hook)); }

int open(const std::string& path, int flags, mode_t mode) {
  if (path.empty() || path.find('\0') != std::string::npos) {
    errno = ENOENT;  // a NUL byte would name a different file at the system call
    return -1;
  }
  std::optional<HoldAnswers> held;
  if (stopped(held) || fault((flags & O_CREAT) ? Op::Create : Op::Open, path, nullptr) != 0) return -1;
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    std::lock_guard lock(state().mu);
    state().paths[fd] = path;
  }
  return fd;
}

ssize_t read(int fd, void* dst, size_t n) {
  if (fault_at(Op::Read, fd, nullptr) != 0) return -1;
  return ::read(fd, dst, n);
}

uint64_t fault_offset() { return asked_offset; }

ssize_t pread(int fd, void* dst, size_t n, uint64_t off) {
  if (fault_at_offset(Op::Read, fd, nullptr, off) != 0) return -1;
  return ::pread(fd, dst, n, off_t(off));
}

ssize_t write(int fd, const void* src, size_t n) {
  if (fault_at(Op::Write, fd, &n) != 0) return -1;
  return ::write(fd, src, n);
}

ssize_t pwrite(int fd, const void* src, size_t n, uint64_t off) {
  if (fault_at_offset(Op::Write, fd, &n, off) != 0) return -1;
  return ::pwrite(fd, src, n, off_t(off));
}

// The descriptor is released even when the hook or the system reports a
// failure (Linux frees it whatever close says), so a failed close never
// leaks it.
int close(int fd) {
  int err = fault_at(Op::Close, fd, nullptr);
  {
    std::lock_guard lock(state().mu);
    state().paths.erase(fd);
  }
  int r = ::close(fd);
  if (err != 0) {
    errno = err;
    return -1;
  }
  return r;
}

int rename(const std::string& from, const std::string& to) {
  std::optional<HoldAnswers> held;
  if (stopped(held) || fault(Op::Rename, from, nullptr) != 0) return -1;
  return ::rename(from.c_str(), to.c_str());
}

int rename_back(const std::string& from, const std::string& to) {
  if (fault(Op::Rename, from, nullptr) != 0) return -1;
  return ::rename(from.c_str(), to.c_str());
}

int unlink(const std::string& path) {
  std::optional<HoldAnswers> held;
  if (stopped(held) || fault(Op::Remove, path, nullptr) != 0) return -1;
  return ::unlink(path.c_str());
}

std::string path_of(int fd) {
  std::lock_guard lock(state().mu);
  auto it = state().paths.find(fd);
  return it == state().paths.end() ? std::string() : it->second;
}

namespace {

// Hands n bytes to put(piece, length, offset so far) until all are taken;
// a call that takes nothing is a full disk.
template <typename Put>
bool put_all(const void* src, size_t n, Put put) {
  const char* p = static_cast<const char*>(src);
  uint64_t done = 0;
  while (n > 0) {
    ssize_t w = put(p, n, done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return false;
    if (w == 0) {
      errno = ENOSPC;
      return false;
    }
    p += w;
    n -= size_t(w);
    done += uint64_t(w);
  }
  return true;
}

}  // namespace

bool write_all(int fd, const void* src, size_t n) {
  return put_all(src, n, [fd](const char* p, size_t len, uint64_t) { return write(fd, p, len); });
}

bool pwrite_all(int fd, const void* src, size_t n, uint64_t off) {
  return put_all(src, n, [fd, off](const char* p, size_t len, uint64_t done) {
    return pwrite(fd, p, len, off + done);
  });
}

ssize_t read_full(int fd, void* dst, size_t n) {
  char* p = static_cast<char*>(dst);
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, p + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += size_t(r);
  }
  return ssize_t(got);
}

ssize_t pread_full(int fd, void* dst, size_t n, uint64_t off) {
  char* p = static_cast<char*>(dst);
  size_t got = 0;
  while (got < n) {
    ssize_t r = pread(fd, p + got, n - got, off + got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += size_t(r);
  }
  return ssize_t(got);
}

std::string reason(const std::string& path) { return reason(path, errno); }

std::string reason(const std::string& path, int err) { return path + ": " + std::strerror(err); }

TempFiles::~TempFiles() {
  // Scratch files go even when the run is ending.
  for (const std::string& p : paths_) {
    if (fault(Op::Remove, p, nullptr) == 0) ::unlink(p.c_str());
  }
}

const std::string& TempFiles::add(std::string path) { return paths_.emplace_back(std::move(path)); }

void TempFiles::keep(const std::string& path) { std::erase(paths_, path); }

}  // namespace rt::sys
