#include "runtime/run.h"

#include "runtime/error.h"

namespace rt {

RunEnd run_entry(Console* console, const std::function<int(Runtime&)>& entry) {
  set_report_handler([console](const Report& report) {
    return console != nullptr ? console->report(report) : Choice::Abort;
  });
  RunEnd end;
  try {
    // The runtime closes whatever is still open when it ends, inside the
    // try: a report raised there is counted like any other.
    Runtime runtime(console);
    end.exit_code = entry(runtime);
  } catch (const RunAborted& aborted) {
    end.exit_code = aborted.exit_code;
  }
  const ReportTally tally = report_tally();
  set_report_handler(nullptr);
  end.ignored = tally.ignored;
  // An Abort met while closing, where it cannot unwind, still ends the run
  // as aborted; a completed run with ignored reports is no success.
  if (tally.aborted) {
    end.exit_code = kExitAborted;
  } else if (end.exit_code == kExitOk && tally.ignored > 0) {
    end.exit_code = kExitIgnored;
  }
  return end;
}

int finish_run(const RunEnd& end, std::FILE* err) {
  if (end.exit_code == kExitIgnored) {
    std::fprintf(err,
                 "tagconv: the run completed, but %d error report%s answered Ignore;"
                 " its files may be incomplete\n",
                 end.ignored, end.ignored == 1 ? " was" : "s were");
  } else if (end.exit_code == kExitBusy) {
    std::fputs("tagconv: another run is converting in this directory; nothing was written\n", err);
  }
  std::fflush(err);
  return end.exit_code;
}

}  // namespace rt
