// The whole conversion on the fuzzer's bytes as data.txt, every report
// answered with Ignore: whatever the input, the run must end, without a
// crash, a sanitizer report or unbounded memory.
#include <cstddef>
#include <cstdint>

#include "converter/passes.h"
#include "runtime/runtime.h"
#include "scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::ScratchDir::get().start_run(data, size);
  fuzzing::ignore_every_report();
  {
    fuzzing::IgnoringConsole console;
    rt::Runtime runtime(&console);
    // With every report ignored nothing aborts; an abort would be a finding
    // of its own, so it is not caught.
    conv::tagconv(runtime);
  }
  fuzzing::ScratchDir::get().end_run();
  return 0;
}
