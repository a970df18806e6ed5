#include "runtime/file_feed.h"

#include <chrono>

#include "runtime/error.h"

namespace rt {
namespace {

// Bytes given and not yet taken: a reader slower than the writer keeps the
// writer waiting rather than hold more.
constexpr size_t kHeld = 8 << 20;
// Buffers the reader has done with, kept for the writer's next bytes.
constexpr size_t kSpare = 4;
// How long the writer waits for a reader that takes nothing.
constexpr auto kPatience = std::chrono::milliseconds(50);

}  // namespace

void FileFeed::created() {
  std::lock_guard lock(mu_);
  created_ = true;
  changed_.notify_all();
}

void FileFeed::give(std::string_view bytes) {
  if (bytes.empty()) return;
  std::unique_lock lock(mu_);
  while (!ended_ && held_bytes_ + bytes.size() > kHeld) {
    const uint64_t before = fed_;
    if (!changed_.wait_for(lock, kPatience, [&] { return held_bytes_ + bytes.size() <= kHeld; }) &&
        fed_ == before) {
      // The reader is held elsewhere: it reads the rest from the file.
      ended_ = short_ = true;
      changed_.notify_all();
    }
  }
  if (ended_) return;
  if (spare_.empty()) {
    held_.emplace_back(bytes.begin(), bytes.end());
  } else {
    held_.push_back(std::move(spare_.back()));
    spare_.pop_back();
    held_.back().assign(bytes.begin(), bytes.end());
  }
  held_bytes_ += bytes.size();
  changed_.notify_all();
}

void FileFeed::lost() {
  std::lock_guard lock(mu_);
  ended_ = short_ = true;
  changed_.notify_all();
}

void FileFeed::closed() {
  std::lock_guard lock(mu_);
  ended_ = closed_ = true;
  changed_.notify_all();
}

void FileFeed::stopped() {
  std::lock_guard lock(mu_);
  if (closed_) return;
  ended_ = stopped_ = true;
  changed_.notify_all();
}

void FileFeed::await_created() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return created_ || stopped_; });
  if (stopped_) throw RunAborted{};
}

FeedWriting::~FeedWriting() {
  if (feed_) feed_->stopped();
}

bool FileFeed::take(std::vector<char>& bytes, bool* from_file, uint64_t* fed) {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return !held_.empty() || stopped_ || (ended_ && (!short_ || closed_)); });
  if (!held_.empty()) {
    // The reader's last buffer takes the writer's next bytes: fresh memory
    // for every write would cost a page fault a page on one side and the
    // unmapping on the other.
    if (spare_.size() < kSpare && bytes.capacity() > 0) spare_.push_back(std::move(bytes));
    bytes = std::move(held_.front());
    held_.pop_front();
    held_bytes_ -= bytes.size();
    fed_ += bytes.size();
    changed_.notify_all();
    return true;
  }
  if (stopped_) throw RunAborted{};
  *from_file = short_;
  *fed = fed_;
  return false;
}

}  // namespace rt
