// The one way the runtime reaches the system's files. Every open, create,
// read, write, rename, close and removal passes through here, so a test can
// make any of them fail (a full disk, a short write, a refused open) by
// installing a fault hook, and the runtime's handling of each failure can be
// tried without a broken disk.
//
// The calls behave as the system calls of the same names: -1 (or a short
// count) with errno set on failure. Descriptors remember their file's path,
// so that reports and hooks can name it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rt::sys {

enum class Op { Open, Create, Read, Write, Rename, Close, Remove };

const char* op_name(Op op);

// Called before each operation with the path it concerns (for a rename, the
// source). Returning an errno value makes the operation fail with it without
// reaching the system; 0 lets it through. For a write, lowering *count makes
// it write only that many bytes (a short write).
using FaultHook = std::function<int(Op op, const std::string& path, size_t* count)>;

// While the hook is asked about a pread or pwrite: its offset in the file
// (reads ahead of a sweep may go out in any order, so a test picks a read by
// where it reads). UINT64_MAX for other operations.
uint64_t fault_offset();

// Installs a hook (an empty one removes it) and returns the previous one.
// Calls of the hook never overlap, whatever thread asks. Install it while
// no file is being read ahead (no table open).
FaultHook set_fault_hook(FaultHook hook);

// Work running before its turn (rt::Ahead) stops touching files once a
// report has been answered Abort: while one of these lives, its thread's
// opens, creates, renames and removals fail with ECANCELED from then on,
// before the fault hook is asked. Reads, writes and closes go on, so that
// what is open is closed whole.
class StopAtAbort {
 public:
  StopAtAbort();
  ~StopAtAbort();
  StopAtAbort(const StopAtAbort&) = delete;
  StopAtAbort& operator=(const StopAtAbort&) = delete;
  // Whether one lives on the calling thread.
  static bool active();

 private:
  bool outer_;
};

// Opens path; O_CREAT in flags makes it a create. O_CLOEXEC is always added.
int open(const std::string& path, int flags, mode_t mode = 0644);
ssize_t read(int fd, void* dst, size_t n);
ssize_t pread(int fd, void* dst, size_t n, uint64_t off);
ssize_t write(int fd, const void* src, size_t n);
ssize_t pwrite(int fd, const void* src, size_t n, uint64_t off);
int close(int fd);
int rename(const std::string& from, const std::string& to);
// A rename that undoes one this thread just made (a table put back where it
// stood): it goes through after an Abort too, as scratch files are removed
// then, so that work stopped halfway leaves the files as they were.
int rename_back(const std::string& from, const std::string& to);
int unlink(const std::string& path);

// The path an open descriptor was opened with ("" when unknown).
std::string path_of(int fd);

// Write every byte, going on after short writes and interruptions. False
// when the system stops taking bytes; errno tells why (ENOSPC when a write
// took nothing without saying why).
bool write_all(int fd, const void* src, size_t n);
bool pwrite_all(int fd, const void* src, size_t n, uint64_t off);

// Reads until n bytes or the end of the file, going on after short reads
// and interruptions. Returns the count, or -1 with errno set.
ssize_t read_full(int fd, void* dst, size_t n);
ssize_t pread_full(int fd, void* dst, size_t n, uint64_t off);

// "path: the system's reason" for a report, from errno as it stands.
std::string reason(const std::string& path);
std::string reason(const std::string& path, int err);

// Files that live only while an operation runs (a pack's new table, an
// index's sort runs): removed however the operation ends, an Abort at a
// report included, unless kept because they were renamed into place.
class TempFiles {
 public:
  TempFiles() = default;
  ~TempFiles();
  TempFiles(const TempFiles&) = delete;
  TempFiles& operator=(const TempFiles&) = delete;
  const std::string& add(std::string path);
  void keep(const std::string& path);

 private:
  std::vector<std::string> paths_;
};

}  // namespace rt::sys
