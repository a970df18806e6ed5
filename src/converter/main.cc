// Makes the process safe to run, starts the console and runs the entry
// procedure; the runtime turns what happened into the exit code.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "converter/passes.h"
#include "runtime/console.h"
#include "runtime/run.h"

namespace {

// A closed standard descriptor would be taken by the first table opened,
// and a message meant for the terminal would land inside it.
void fill_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null < 0) ::_exit(rt::kExitAborted);  // nowhere safe to write
    if (null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

}  // namespace

int main() {
  fill_standard_descriptors();
  // A file-size limit then fails the write, which is reported, instead of
  // killing the run with a table half written.
  ::signal(SIGXFSZ, SIG_IGN);
  std::unique_ptr<rt::Console> console = rt::make_console();
  const rt::RunEnd end = rt::run_entry(console.get(), conv::tagconv);
  console.reset();
  return rt::finish_run(end, stderr);
}
