// Runs the conversion steps on data.txt in a directory and prints, per step,
// its time beside its own plain-I/O floor, the ratio of the two and the
// step's peak memory; then the whole run (the program's conversion in one
// process, the median of three runs) against the floor of reading the input
// and writing all products' bytes.
//
// A floor is what the step could not do without: one plain sequential read
// of the files it reads and one plain sequential write, in 1 MiB writes, of
// every file it created or changed (size or modification time differ before
// and after the step), each as a file of its own, so that a step that makes
// many small files pays for creating them in its floor too. Each floor is the best of three rounds
// measured in the same directory right after the step, and every round is
// printed: a round that waits for the kernel to write dirty pages back would
// otherwise make the ratio look better than it is.
//
//   pipeline_bench DIR     (DIR holds data.txt; products are written there)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "categories/sc09.h"
#include "converter/passes.h"
#include "runtime/error.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kChunk = 1 << 20;
constexpr int kFloorRounds = 3;
constexpr int kWholeRuns = 3;
constexpr const char* kFloorFile = "floor.tmp";
constexpr const char* kFloorDir = "floor.d";

struct Step {
  const char* name;
  std::function<void(rt::Runtime&)> run;
  std::vector<std::string> reads;  // the files the step reads, when they exist
};

// Each step in a child process, so that its peak memory is its own; steps
// hand over through files only, as in a real run.
struct StepCost {
  double seconds = 0;  // wall clock
  double user = 0;     // processor time in the program
  double sys = 0;      // processor time in the kernel
  long peak_kb = 0;
};

bool run_step(const Step& step, StepCost& cost) {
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
  cost.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  cost.user = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6;
  cost.sys = double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
  cost.peak_kb = usage.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The directory's regular files with their size and modification time.
struct FileState {
  uintmax_t size;
  fs::file_time_type mtime;
};
using DirState = std::map<std::string, FileState>;

DirState dir_state() {
  DirState out;
  for (const auto& e : fs::directory_iterator(".")) {
    if (!e.is_regular_file()) continue;
    std::string name = e.path().filename().string();
    if (name == kFloorFile) continue;
    out[name] = {e.file_size(), e.last_write_time()};
  }
  return out;
}

// The sizes of the files created or changed between two states.
std::vector<uintmax_t> files_written(const DirState& before, const DirState& after) {
  std::vector<uintmax_t> sizes;
  for (const auto& [name, now] : after) {
    auto it = before.find(name);
    if (it == before.end() || it->second.size != now.size || it->second.mtime != now.mtime) {
      sizes.push_back(now.size);
    }
  }
  return sizes;
}

uintmax_t sum(const std::vector<uintmax_t>& sizes) {
  uintmax_t total = 0;
  for (uintmax_t s : sizes) total += s;
  return total;
}

// One round: every file read whole, then one new file of each size written
// in 1 MiB writes; the files are removed outside the timing.
double floor_round(const std::vector<std::string>& reads, const std::vector<uintmax_t>& sizes) {
  std::vector<char> buf(kChunk, 'x');
  fs::create_directory(kFloorDir);
  auto start = Clock::now();
  for (const std::string& name : reads) {
    int in = open(name.c_str(), O_RDONLY);
    if (in < 0) continue;
    while (read(in, buf.data(), buf.size()) > 0) {
    }
    close(in);
  }
  std::string path;
  for (size_t i = 0; i < sizes.size(); ++i) {
    path = sizes.size() == 1 ? kFloorFile : std::string(kFloorDir) + "/" + std::to_string(i);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (uintmax_t done = 0; done < sizes[i]; done += buf.size()) {
      size_t n = size_t(std::min<uintmax_t>(buf.size(), sizes[i] - done));
      if (write(fd, buf.data(), n) != ssize_t(n)) break;
    }
    close(fd);
  }
  double s = std::chrono::duration<double>(Clock::now() - start).count();
  fs::remove(kFloorFile);
  fs::remove_all(kFloorDir);
  return s;
}

struct Floor {
  std::array<double, kFloorRounds> rounds;
  double best() const { return *std::min_element(rounds.begin(), rounds.end()); }
};

Floor measure_floor(const std::vector<std::string>& reads, const std::vector<uintmax_t>& sizes) {
  Floor f;
  for (double& r : f.rounds) r = floor_round(reads, sizes);
  return f;
}

std::string rounds_text(const Floor& f) {
  std::string out;
  for (double r : f.rounds) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%.3f", out.empty() ? "" : " ", r);
    out += text;
  }
  return out;
}

std::vector<std::string> existing(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& n : names) {
    if (fs::exists(n)) out.push_back(n);
  }
  return out;
}

uintmax_t total_size(const std::vector<std::string>& names) {
  uintmax_t total = 0;
  for (const std::string& n : names) total += fs::file_size(n);
  return total;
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
      {"normalise", conv::normalise_input, {"data.txt"}},
      {"generate", conv::generate, {}},
      {"line table", conv::load_line_table, {"data2.txt"}},
      {"record pass", conv::record_pass, {"data.dbf"}},
      {"field pass", conv::field_pass, {"data.dbf", "core.dbf", "core.dbt"}},
      {"address pass", conv::address_pass, {"data.dbf", "core.dbf", "af.dbf", "au.dbf"}},
      {"reference pass", conv::reference_pass, {"data.dbf", "core.dbf"}},
      {"keyword split", conv::keyword_split, {"core.dbf", "au.dbf"}},
      {"abstracts", conv::abstract_export, {"core.dbf", "core.dbt", "temp.txt"}},
      {"sc09", categories::sc09, {"wc.dbf", "core.dbf", "au.dbf"}}};
  // First the whole run as the program makes it: the conversion in one
  // process, some steps side by side. Three runs, each in a fresh directory
  // of its own after a sync, so that none meets the pages of another being
  // written back; their products are removed before the steps run one by
  // one.
  constexpr const char* kOneDir = "one.d";
  const Step whole{"one process",
                   [&](rt::Runtime& runtime) {
                     fs::current_path(kOneDir);
                     conv::convert(runtime);
                   },
                   {}};
  std::array<StepCost, kWholeRuns> runs;
  for (StepCost& run : runs) {
    fs::remove_all(kOneDir);
    fs::create_directory(kOneDir);
    fs::create_hard_link("data.txt", std::string(kOneDir) + "/data.txt");
    ::sync();
    const bool ok = run_step(whole, run);
    fs::remove_all(kOneDir);
    ::sync();
    if (!ok) {
      std::fprintf(stderr, "the run in one process failed\n");
      return 1;
    }
  }
  std::printf("input %.1f MB\n", input_mb);
  std::printf("%-14s %8s %6s %6s %8s %8s %8s %8s %8s  %s\n", "step", "seconds", "user", "sys", "MB/s",
              "read MB", "write MB", "floor s", "ratio", "peak MB   floor rounds");
  double total = 0;
  long peak_all = 0;
  for (const Step& step : steps) {
    DirState before = dir_state();
    StepCost cost;
    if (!run_step(step, cost)) {
      std::fprintf(stderr, "step %s failed\n", step.name);
      return 1;
    }
    const std::vector<uintmax_t> files = files_written(before, dir_state());
    const uintmax_t written = sum(files);
    std::vector<std::string> reads = existing(step.reads);
    Floor floor = measure_floor(reads, files);
    const double s = cost.seconds;
    total += s;
    peak_all = std::max(peak_all, cost.peak_kb);
    char ratio[16] = "-";
    if (written + total_size(reads) > 0) std::snprintf(ratio, sizeof ratio, "%.2f", s / floor.best());
    std::printf("%-14s %8.3f %6.2f %6.2f %8.1f %8.1f %8.1f %8.3f %8s %8.1f   %s\n", step.name, s, cost.user,
                cost.sys, input_mb / s, double(total_size(reads)) / 1e6, double(written) / 1e6, floor.best(),
                ratio, cost.peak_kb / 1024.0, rounds_text(floor).c_str());
  }
  std::vector<std::string> products;
  for (const auto& [name, state] : dir_state()) {
    std::string ext = fs::path(name).extension().string();
    if (name != "data.txt" && (ext == ".txt" || ext == ".dbf" || ext == ".dbt" || ext == ".idx")) {
      products.push_back(name);
    }
  }
  uintmax_t product_bytes = total_size(products);
  Floor floor = measure_floor({"data.txt"}, {product_bytes});
  // The median run: the best would flatter the ratio as much as a slow
  // floor round would.
  std::array<StepCost, kWholeRuns> sorted = runs;
  std::sort(sorted.begin(), sorted.end(), [](const StepCost& a, const StepCost& b) { return a.seconds < b.seconds; });
  const StepCost& median = sorted[kWholeRuns / 2];
  long run_peak = 0;
  std::string run_text;
  for (const StepCost& run : runs) {
    run_peak = std::max(run_peak, run.peak_kb);
    char text[32];
    std::snprintf(text, sizeof text, "%s%.3f", run_text.empty() ? "" : " ", run.seconds);
    run_text += text;
  }
  std::printf("steps one by one %.2f s in all; peak %.1f MB\n", total, peak_all / 1024.0);
  std::printf("products %.1f MB; plain floor %.3f s (best of rounds %s)\n", double(product_bytes) / 1e6,
              floor.best(), rounds_text(floor).c_str());
  std::printf("whole run %.3f s (median of runs %s; user %.2f, sys %.2f), %.1f MB/s of input, peak %.1f MB\n",
              median.seconds, run_text.c_str(), median.user, median.sys, input_mb / median.seconds,
              run_peak / 1024.0);
  std::printf("ratio %.2f (goal: at most 3; peak below 64 MB)\n", median.seconds / floor.best());
  return 0;
}
