// Starts the console and runs the entry procedure. An Abort at an error
// report unwinds to here: the runtime closes its tables on the way, so
// files written so far stay, and the console gives the terminal back.
#include <memory>

#include "converter/passes.h"
#include "runtime/console.h"
#include "runtime/error.h"
#include "runtime/runtime.h"

int main() {
  std::unique_ptr<rt::Console> console = rt::make_console();
  rt::set_report_handler([&console](const rt::Report& report) { return console->report(report); });
  int exit_code;
  try {
    rt::Runtime runtime(console.get());
    exit_code = conv::tagconv(runtime);
  } catch (const rt::RunAborted& aborted) {
    exit_code = aborted.exit_code;
  }
  rt::set_report_handler(nullptr);
  console.reset();
  return exit_code;
}
