#include "converter/abstract_feed.h"

#include <cstring>
#include <utility>

namespace conv {

void AbstractFeed::left(uint32_t recno, std::string_view abstract) {
  if (stopped_) return;
  const uint32_t len = uint32_t(abstract.size());
  const size_t item = sizeof len + abstract.size();
  if (recno != rows_ + 1 || abstract.size() > UINT32_MAX) {
    stopped_ = true;
    return;
  }
  {
    std::lock_guard lock(mu_);
    if (waiting_bytes_ + filling_.size() + item > budget_) {
      stopped_ = true;
      return;
    }
  }
  filling_.append(reinterpret_cast<const char*>(&len), sizeof len);
  filling_.append(abstract);
  ++rows_;
  if (filling_.size() >= kBlock) {
    std::unique_lock lock(mu_);
    hand_over(lock);
  }
}

void AbstractFeed::hand_over(std::unique_lock<std::mutex>&) {
  if (filling_.empty()) return;
  waiting_bytes_ += filling_.size();
  blocks_.push_back(std::exchange(filling_, std::string()));
  rows_handed_ = rows_;
  changed_.notify_all();
}

void AbstractFeed::end(bool whole) {
  std::unique_lock lock(mu_);
  hand_over(lock);
  stopped_ = true;
  ended_ = true;
  whole_ = whole;
  changed_.notify_all();
}

void AbstractFeed::cancel() {
  std::lock_guard lock(mu_);
  cancelled_ = true;
  changed_.notify_all();
}

AbstractFeed::Rest AbstractFeed::each(const std::function<void(std::string_view)>& take) {
  std::unique_lock lock(mu_);
  for (;;) {
    changed_.wait(lock, [this] { return cancelled_ || ended_ || !blocks_.empty(); });
    if (cancelled_) return {.cancelled = true};
    if (blocks_.empty()) break;  // ended
    std::string block = std::move(blocks_.front());
    blocks_.pop_front();
    lock.unlock();
    for (std::string_view rest = block; !rest.empty();) {
      uint32_t len = 0;
      std::memcpy(&len, rest.data(), sizeof len);
      take(rest.substr(sizeof len, len));
      rest.remove_prefix(sizeof len + len);
    }
    lock.lock();
    waiting_bytes_ -= block.size();
  }
  return {.whole = whole_, .next_row = rows_handed_ + 1};
}

}  // namespace conv
