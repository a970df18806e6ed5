/*
 * Writer calls update progress and flags under one mutex and wake readers through one condition
 * variable, on which both reader calls block until their condition holds. wanted_ holds each
 * waiting reader's target, so reached() wakes readers only once some target is met.
 */
#include "runtime/table_feed.h"

#include <algorithm>

#include "runtime/error.h"

namespace rt {

void TableFeed::appending(uint64_t on_disk) {
  std::lock_guard lock(mu_);
  appending_ = true;
  held_ = on_disk;
  changed_.notify_all();
}

void TableFeed::reached(uint64_t end) {
  std::lock_guard lock(mu_);
  // After lost(), held_ stops advancing, so readers wait for closed() instead.
  if (lost_ || end <= held_) return;
  held_ = end;
  // Readers are woken only once there is what one waits for: the writer
  // reaches further every window, a reader wants a window or more.
  for (uint64_t want : wanted_) {
    if (held_ >= want) {
      changed_.notify_all();
      return;
    }
  }
}

void TableFeed::lost() {
  std::lock_guard lock(mu_);
  lost_ = true;
  changed_.notify_all();
}

void TableFeed::closed() {
  std::lock_guard lock(mu_);
  closed_ = true;
  changed_.notify_all();
}

void TableFeed::stopped() {
  std::lock_guard lock(mu_);
  // A stop after the close is ignored, so readers keep the close.
  if (closed_) return;
  stopped_ = true;
  changed_.notify_all();
}

bool TableFeed::await_appending() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return appending_ || closed_ || stopped_; });
  // Stopped is checked first, so it overrides appending or closed.
  if (stopped_) throw RunAborted{};
  return appending_;
}

uint64_t TableFeed::await(uint64_t want, bool* closed) {
  std::unique_lock lock(mu_);
  wanted_.push_back(want);
  changed_.wait(lock, [&] { return held_ >= want || closed_ || stopped_; });
  // Erases just one entry, so another reader waiting for the same amount stays listed.
  wanted_.erase(std::find(wanted_.begin(), wanted_.end(), want));
  if (stopped_) throw RunAborted{};
  *closed = closed_;
  return held_;
}

}  // namespace rt
