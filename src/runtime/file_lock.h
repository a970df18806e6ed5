// An exclusive lock on a file, held from take() until the object ends
// (flock on the file itself: no lock file is left behind by a run that
// dies). The lock is advisory: it keeps out other processes that take it.
#pragma once

#include <string>

namespace rt {

class FileLock {
 public:
  enum class State {
    Held,        // this object holds the lock
    Busy,        // another holder has it
    Unlockable,  // the file cannot be opened or locked; nothing is held
  };

  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Takes the lock without waiting. Taking it again while held is Held.
  State take(const std::string& path);

 private:
  int fd_ = -1;
};

}  // namespace rt
