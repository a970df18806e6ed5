/*
 * Buffers each row's key and abstract from the field pass, through left(), into length-prefixed
 * blocks of about 64 KiB, which each of two readers walks in order through each(). A block is
 * freed only once both readers have taken it. The bytes waiting plus the filling block stay under
 * the budget; a row that would pass it, or comes out of sequence, stops the handing for good.
 * end() hands over the last partial block and wakes the readers, and cancel() makes them return at
 * once.
 */
#include "converter/abstract_feed.h"

#include <cstring>
#include <utility>

namespace conv {

// A four-byte length in host order, then the bytes; each() reads them back the same way.
void AbstractFeed::put(std::string& to, std::string_view text) {
  const uint32_t len = uint32_t(text.size());
  to.append(reinterpret_cast<const char*>(&len), sizeof len);
  to.append(text);
}

void AbstractFeed::left(uint32_t recno, std::string_view key, std::string_view abstract) {
  if (stopped_) return;
  const size_t item = 2 * sizeof(uint32_t) + key.size() + abstract.size();
  // Only the row after the last one taken is accepted: after rows 1 to 5, only 6. This keeps
  // rows_handed_ a count of rows 1 to n.
  if (recno != rows_ + 1 || abstract.size() > UINT32_MAX || key.size() > UINT32_MAX) {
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
  put(filling_, key);
  put(filling_, abstract);
  ++rows_;
  if (filling_.size() >= kBlock) {
    std::lock_guard lock(mu_);
    hand_over();
  }
}

void AbstractFeed::hand_over() {
  if (filling_.empty()) return;
  waiting_bytes_ += filling_.size();
  blocks_.push_back({std::exchange(filling_, std::string())});
  // Readers resume from core at rows_handed_ + 1, so rows still in filling_ do not count yet.
  rows_handed_ = rows_;
  changed_.notify_all();
}

void AbstractFeed::end(bool whole) {
  std::lock_guard lock(mu_);
  hand_over();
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

AbstractFeed::Rest AbstractFeed::each(Reader reader, const Take& take) {
  uint64_t& next = next_block_[reader];
  std::unique_lock lock(mu_);
  for (;;) {
    changed_.wait(lock, [&] { return cancelled_ || ended_ || next < first_block_ + blocks_.size(); });
    if (cancelled_) return {.cancelled = true};
    if (next == first_block_ + blocks_.size()) break;  // ended
    // The block stays while this reader has not taken it.
    const std::string& block = blocks_[size_t(next - first_block_)].bytes;
    lock.unlock();
    for (std::string_view rest = block; !rest.empty();) {
      std::string_view texts[2];
      for (std::string_view& text : texts) {
        uint32_t len = 0;
        std::memcpy(&len, rest.data(), sizeof len);
        text = rest.substr(sizeof len, len);
        rest.remove_prefix(sizeof len + len);
      }
      take(texts[0], texts[1]);
    }
    lock.lock();
    ++next;
    --blocks_[size_t(next - 1 - first_block_)].readers_left;
    // Blocks leave only from the front, which keeps first_block_ plus an offset equal to each
    // reader's block number.
    while (!blocks_.empty() && blocks_.front().readers_left == 0) {
      waiting_bytes_ -= blocks_.front().bytes.size();
      blocks_.pop_front();
      ++first_block_;
    }
  }
  return {.whole = whole_, .next_row = rows_handed_ + 1};
}

}  // namespace conv
