// A point one step reaches that another waits for: the work it needs of
// the first is done (whole, or cut short), or the run is ending.
#pragma once

#include <condition_variable>
#include <mutex>

namespace conv {

class Milestone {
 public:
  // Reached; whole when the work before it ran to its end.
  void reach(bool whole) {
    {
      std::lock_guard lock(mu_);
      reached_ = true;
      whole_ = whole;
    }
    changed_.notify_all();
  }
  // The run is ending: whoever waits stops waiting.
  void cancel() {
    {
      std::lock_guard lock(mu_);
      cancelled_ = true;
    }
    changed_.notify_all();
  }
  // Waits until reached or cancelled; true when reached whole and not
  // cancelled.
  bool wait() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return reached_ || cancelled_; });
    return reached_ && whole_ && !cancelled_;
  }

  // Reaches it when leaving a scope: whole only after reached() was called.
  class Reaching {
   public:
    explicit Reaching(Milestone& m) : m_(m) {}
    ~Reaching() {
      if (!done_) m_.reach(false);
    }
    Reaching(const Reaching&) = delete;
    Reaching& operator=(const Reaching&) = delete;
    void reached() {
      done_ = true;
      m_.reach(true);
    }

   private:
    Milestone& m_;
    bool done_ = false;
  };

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool whole_ = false;
  bool cancelled_ = false;
};

}  // namespace conv
