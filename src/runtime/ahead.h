// Work that runs before its turn: a procedure started on a thread of its
// own, over work areas and channels of its own, while the run goes on with
// the steps before it. It must read only files those steps have finished,
// and write only files nothing before its turn reads or writes; the caller
// plans that.
//
// Until its turn comes it asks no report and shows nothing: a report waits,
// and what it does on the screen is held. take_turn() shows what was held,
// lets it ask, and waits for its end, so that its reports come after those
// of every step before it, as in a run that took one step at a time.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <thread>

#include "runtime/runtime.h"

namespace rt {

class Ahead {
 public:
  using Procedure = std::function<void(Runtime&)>;

  // Starts procedure at once. Its runtime has run's console and the same
  // console-output switch, and nothing open. When no thread can be
  // started, the procedure runs at its turn, on the caller's thread.
  Ahead(Runtime& run, Procedure procedure);
  // When the turn never came (the run is ending): its next report throws
  // RunAborted without being asked, and this waits for it to stop.
  ~Ahead();
  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;

  // Gives it its turn and waits for its end, its tables closed; rethrows
  // what ended it (RunAborted after an Abort).
  void take_turn();

  // Turns running ahead on or off for procedures started from now on (off,
  // each runs at its turn, as when no thread can be started; tests compare
  // the two). Returns the old setting. On by default.
  static bool set_running_ahead(bool on);

 private:
  struct Turn;
  std::unique_ptr<Turn> turn_;
  std::thread thread_;
};

}  // namespace rt
