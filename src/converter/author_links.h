// The author lists the address pass hands to csau, kept in the order of its
// walk so that the linking can come later: the walk over the line table
// needs only the line table and core's keys, which the record pass
// finishes, while csau looks the names up in af and au, which the field
// pass fills. Kept in memory up to a limit, then in a scratch file beside
// the tables, so that a large export costs no more memory than a small one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "converter/milestone.h"
#include "runtime/sysfile.h"

namespace conv {

struct AddressState;

class AuthorLinks {
 public:
  static constexpr size_t kKeptInMemory = 2 * 1024 * 1024;

  explicit AuthorLinks(size_t kept_in_memory = kKeptInMemory) : limit_(kept_in_memory) {}
  ~AuthorLinks();  // the scratch file removed
  AuthorLinks(const AuthorLinks&) = delete;
  AuthorLinks& operator=(const AuthorLinks&) = delete;

  // The walk: one call of csau, with the values it reads (`vcsau`, `vnr`,
  // `n`). A failed write of the scratch file is reported.
  void add(const AddressState& s);
  // The walk has ended; whole when it ran to its end.
  void finish(bool whole) { walked_.reach(whole); }
  // The run is ending: a linking that waits stops waiting.
  void cancel() { walked_.cancel(); }

  // The linking: waits for the walk's end. False when it did not end whole
  // or the run is ending.
  bool wait() { return walked_.wait(); }
  // Every call, in the walk's order, its values set in s. A failed read of
  // the scratch file is reported, and the calls after it are lost.
  void replay(AddressState& s, const std::function<void()>& link);

  // Whether the calls went to the scratch file (tests).
  bool spilled() const { return fd_ >= 0; }

 private:
  bool spill();
  // Calls the link for each whole call at the front of bytes; returns how
  // many bytes those took.
  size_t replay_from(std::string_view bytes, AddressState& s, const std::function<void()>& link);

  size_t limit_;
  std::string kept_;  // calls not yet in the scratch file
  int fd_ = -1;
  uint64_t written_ = 0;  // the scratch file's bytes written whole
  bool write_failed_ = false;
  rt::sys::TempFiles scratch_;
  std::string path_;
  Milestone walked_;
};

}  // namespace conv
