// Runs the conversion steps on data.txt in a directory and prints, per step,
// the time, the input's MB/s and the step's peak memory; then the whole run
// against the floor of reading the input and writing all products' bytes
// with plain sequential writes.
//
//   pipeline_bench DIR     (DIR holds data.txt; products are written there)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "categories/sc09.h"
#include "converter/passes.h"
#include "runtime/error.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Step {
  const char* name;
  std::function<void(rt::Runtime&)> run;
};

// Each step in a child process, so that its peak memory is its own; steps
// hand over through files only, as in a real run.
bool run_step(const Step& step, double& seconds, long& peak_kb) {
  std::fflush(stdout);  // the child must not print what the parent buffered
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    rt::set_report_handler([](const rt::Report& r) {
      std::fprintf(stderr, "report %d: %s %s\n", r.code, r.description.c_str(), r.detail.c_str());
      return rt::Choice::Abort;
    });
    int code = 0;
    try {
      rt::Runtime runtime;
      step.run(runtime);
      runtime.close_all();
    } catch (const rt::RunAborted&) {
      code = 2;
    }
    std::fflush(nullptr);
    _exit(code);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  seconds = std::chrono::duration<double>(Clock::now() - start).count();
  peak_kb = usage.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Reading the input and writing `bytes` in 1 MiB sequential writes.
double plain_floor(const fs::path& input, uintmax_t bytes) {
  std::vector<char> buf(1 << 20);
  auto start = Clock::now();
  int in = open(input.c_str(), O_RDONLY);
  while (read(in, buf.data(), buf.size()) > 0) {
  }
  close(in);
  fs::path out = input.parent_path() / "floor.tmp";
  int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (uintmax_t done = 0; done < bytes; done += buf.size()) {
    size_t n = size_t(std::min<uintmax_t>(buf.size(), bytes - done));
    if (write(fd, buf.data(), n) != ssize_t(n)) break;
  }
  close(fd);
  double s = std::chrono::duration<double>(Clock::now() - start).count();
  fs::remove(out);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pipeline_bench DIR   (DIR holds data.txt)\n");
    return 64;
  }
  fs::path dir = argv[1];
  fs::current_path(dir);
  double input_mb = double(fs::file_size("data.txt")) / 1e6;
  const std::vector<Step> steps = {
      {"normalise", conv::normalise_input}, {"generate", conv::generate},
      {"line table", conv::load_line_table}, {"record pass", conv::record_pass},
      {"field pass", conv::field_pass},      {"address pass", conv::address_pass},
      {"reference pass", conv::reference_pass}, {"keyword split", conv::keyword_split},
      {"abstracts", conv::abstract_export},  {"sc09", categories::sc09}};
  std::printf("input %.1f MB\n%-14s %9s %9s %10s\n", input_mb, "step", "seconds", "MB/s", "peak MB");
  double total = 0;
  long peak_all = 0;
  for (const Step& step : steps) {
    double s = 0;
    long kb = 0;
    if (!run_step(step, s, kb)) {
      std::fprintf(stderr, "step %s failed\n", step.name);
      return 1;
    }
    total += s;
    peak_all = std::max(peak_all, kb);
    std::printf("%-14s %9.2f %9.1f %10.1f\n", step.name, s, input_mb / s, kb / 1024.0);
  }
  uintmax_t products = 0;
  for (const auto& e : fs::directory_iterator(".")) {
    std::string ext = e.path().extension().string();
    if (e.path().filename() != "data.txt" && (ext == ".txt" || ext == ".dbf" || ext == ".dbt" || ext == ".idx")) {
      products += e.file_size();
    }
  }
  double floor_s = plain_floor(fs::absolute("data.txt"), products);
  std::printf("whole run %.2f s, %.1f MB/s of input; products %.1f MB; peak %.1f MB\n", total,
              input_mb / total, double(products) / 1e6, peak_all / 1024.0);
  std::printf("plain floor %.2f s; ratio %.2f (goal: at most 3; peak below 64 MB)\n", floor_s,
              total / floor_s);
  return 0;
}
