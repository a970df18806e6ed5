// How a run ends: the runtime runs the entry procedure with the console
// answering error reports, and turns what happened into the exit code.
//
//   0  the run completed and no error report was raised (or the user
//      declined to go on at the missing-input prompt)
//   1  data.txt is missing and input ended before an answer
//   2  an error report was answered Abort
//   3  the run completed, but error reports were answered Ignore: its files
//      may be incomplete (standard error says how many)
//   4  another run holds data.txt: nothing was written
#pragma once

#include <cstdio>
#include <functional>

#include "runtime/console.h"
#include "runtime/runtime.h"

namespace rt {

constexpr int kExitOk = 0;
constexpr int kExitNoAnswer = 1;
constexpr int kExitAborted = 2;
constexpr int kExitIgnored = 3;
constexpr int kExitBusy = 4;

struct RunEnd {
  int exit_code = kExitOk;
  int ignored = 0;  // reports answered Ignore
};

// Runs entry over a fresh runtime. Reports go to the console (Abort when
// there is none).
RunEnd run_entry(Console* console, const std::function<int(Runtime&)>& entry);

// Says on err why the code is 3 or 4 (after the console has given the
// terminal back, so that it stays readable) and returns the exit code.
int finish_run(const RunEnd& end, std::FILE* err);

}  // namespace rt
