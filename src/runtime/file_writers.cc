#include "runtime/file_writers.h"

#include <algorithm>
#include <utility>

#include "runtime/sysfile.h"

namespace rt {
namespace {

// Creating a file costs the kernel more than writing a few kilobytes into
// it, and creations in one directory scale to about four threads.
constexpr unsigned kThreads = 3;
// Jobs given ahead of the first whose reports are not yet asked: enough to
// keep the threads busy, few enough to hold little memory.
constexpr size_t kInFlight = 256;

}  // namespace

FileWriters::FileWriters(const Channel& like)
    : default_ext_(like.default_ext()),
      line_break_(like.line_break()),
      inline_(default_ext_, line_break_) {
  const unsigned spare = std::thread::hardware_concurrency();
  const unsigned n = spare > 1 ? std::min(kThreads, spare - 1) : 0;
  for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { work(); });
}

FileWriters::~FileWriters() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  given_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void FileWriters::work() {
  sys::StopAtAbort stop;
  Channel channel(default_ext_, line_break_);
  std::unique_lock lock(mu_);
  for (;;) {
    if (!stopping_ && next_ == first_ + slots_.size()) {
      ++idle_;
      given_.wait(lock, [this] { return stopping_ || next_ < first_ + slots_.size(); });
      --idle_;
    }
    if (stopping_) return;  // finished, or the run is ending
    const size_t number = next_++;
    Slot& slot = slots_[number - first_];
    lock.unlock();
    {
      ReportKeeper keep(slot.reports);
      try {
        slot.job(channel);
      } catch (...) {
        slot.failure = std::current_exception();
      }
      slot.job = nullptr;
    }
    lock.lock();
    slot.done = true;
    // Only the caller waits for an end, and only for the first job's.
    if (awaited_ && number == first_) ended_.notify_one();
  }
}

void FileWriters::ask_ended(std::unique_lock<std::mutex>& lock) {
  while (!slots_.empty() && slots_.front().done) {
    Slot slot = std::move(slots_.front());
    slots_.pop_front();
    ++first_;
    lock.unlock();
    for (const Report& r : slot.reports) raise(r);
    if (slot.failure) std::rethrow_exception(slot.failure);
    lock.lock();
  }
}

void FileWriters::post(Job job) {
  if (threads_.empty()) {
    job(inline_);
    return;
  }
  std::unique_lock lock(mu_);
  for (;;) {
    ask_ended(lock);
    if (slots_.size() < kInFlight) break;
    await_first(lock);
  }
  slots_.emplace_back().job = std::move(job);
  const bool wake = idle_ > 0;
  lock.unlock();
  if (wake) given_.notify_one();
}

void FileWriters::await_first(std::unique_lock<std::mutex>& lock) {
  awaited_ = true;
  ended_.wait(lock, [this] { return slots_.front().done; });
  awaited_ = false;
}

void FileWriters::finish() {
  if (threads_.empty()) return;
  std::unique_lock lock(mu_);
  while (!slots_.empty()) {
    await_first(lock);
    ask_ended(lock);
  }
}

}  // namespace rt
