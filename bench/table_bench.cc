// Table throughput against the plain-I/O floor.
//
// Appends N rows of the line table's layout (data C210, fieldn C3), writes
// both fields of each, closes, then reads every row back in order. The same
// number of bytes is also written (and read) with plain sequential
// write()/read() calls of 1 MiB. Prints MB/s, the ratios to the floor, and
// the peak resident size after each phase, which must not grow with N.
//
// Usage: table_bench [rows] [rounds] [directory]
//        (defaults: 1000000, 3, a new directory in /tmp)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "runtime/error.h"
#include "runtime/table.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// User and system CPU seconds so far.
std::pair<double, double> cpu_seconds() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  auto sec = [](const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; };
  return {sec(ru.ru_utime), sec(ru.ru_stime)};
}

long peak_rss_kb() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

double plain_write(const std::string& path, uint64_t bytes) {
  std::vector<char> chunk(1 << 20, 'x');
  auto t0 = Clock::now();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  for (uint64_t done = 0; done < bytes;) {
    size_t n = size_t(std::min<uint64_t>(chunk.size(), bytes - done));
    ssize_t w = ::write(fd, chunk.data(), n);
    if (w <= 0) {
      std::perror("write");
      std::exit(1);
    }
    done += uint64_t(w);
  }
  ::close(fd);
  return seconds_since(t0);
}

double plain_read(const std::string& path, uint64_t* checksum) {
  std::vector<char> chunk(1 << 20);
  auto t0 = Clock::now();
  int fd = ::open(path.c_str(), O_RDONLY);
  ssize_t r;
  while ((r = ::read(fd, chunk.data(), chunk.size())) > 0) *checksum += uint8_t(chunk[size_t(r) - 1]);
  ::close(fd);
  return seconds_since(t0);
}

// One round: plain write and read, table write and read. Times in seconds.
struct Round {
  double plain_write = 0, plain_read = 0, table_write = 0, table_read = 0;
  double write_user = 0, write_sys = 0, read_user = 0, read_sys = 0;
  long rss_write_tenth = 0, rss_write = 0, rss_read_tenth = 0, rss_read = 0;
  uint64_t checksum = 0;
};

Round run_round(const std::string& dir, long rows, uint64_t bytes) {
  Round r;
  const std::string plain_path = dir + "/plain.bin";
  const std::string table = dir + "/data";
  r.plain_write = plain_write(plain_path, bytes);
  uint64_t sum = 0;
  r.plain_read = plain_read(plain_path, &sum);
  std::filesystem::remove(plain_path);

  // Write: append, both fields, close.
  const auto cpu0 = cpu_seconds();
  auto t0 = Clock::now();
  {
    rt::Table t;
    t.create(table, {{"data", 'C', 210, 0}, {"fieldn", 'C', 3, 0}});
    // A row number in the text, counted up in place (no formatting cost).
    std::string line = "AU Author number 0000000, of the benchmark";
    const size_t last_digit = line.find(',') - 1;
    for (long i = 0; i < rows; ++i) {
      t.append();
      t.put_text(0, line);
      t.put_text(1, "AU ");
      for (size_t d = last_digit; line[d] == '9' ? (line[d] = '0', true) : (++line[d], false); --d) {
      }
      if (i == rows / 10) r.rss_write_tenth = peak_rss_kb();
    }
    t.close();
  }
  r.table_write = seconds_since(t0);
  const auto cpu1 = cpu_seconds();
  r.rss_write = peak_rss_kb();

  // Read back in order.
  long seen = 0;
  t0 = Clock::now();
  {
    rt::Table t;
    t.open(table);
    for (t.go_top(); !t.eof(); t.skip()) {
      std::string_view data = t.raw(0), tag = t.raw(1);
      r.checksum += uint8_t(data[18]) + uint8_t(tag[0]);
      if (++seen == rows / 10) r.rss_read_tenth = peak_rss_kb();
    }
    t.close();
  }
  r.table_read = seconds_since(t0);
  const auto cpu2 = cpu_seconds();
  r.rss_read = peak_rss_kb();
  if (seen != rows) {
    std::fprintf(stderr, "read %ld rows of %ld\n", seen, rows);
    std::exit(1);
  }
  std::filesystem::remove(table + ".dbf");
  r.write_user = cpu1.first - cpu0.first;
  r.write_sys = cpu1.second - cpu0.second;
  r.read_user = cpu2.first - cpu1.first;
  r.read_sys = cpu2.second - cpu1.second;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  std::string dir;
  if (argc > 3) {
    dir = argv[3];
  } else {
    char tmpl[] = "/tmp/table_bench_XXXXXX";
    if (!mkdtemp(tmpl)) {
      std::perror("mkdtemp");
      return 1;
    }
    dir = tmpl;
  }
  rt::set_report_handler([](const rt::Report& r) {
    std::fprintf(stderr, "report %d: %s %s\n", r.code, r.description.c_str(), r.detail.c_str());
    return rt::Choice::Abort;
  });

  const uint64_t bytes = 97 + uint64_t(rows) * 214;
  const double mb = double(bytes) / 1e6;
  const long rss_start = peak_rss_kb();
  // The page cache makes single runs noisy: keep each phase's best time.
  Round best;
  for (int i = 0; i < rounds; ++i) {
    Round r = run_round(dir, rows, bytes);
    std::printf("round %d: plain write %.3f s, table write %.3f s (user %.3f, sys %.3f), "
                "plain read %.3f s, table read %.3f s (user %.3f, sys %.3f)\n",
                i + 1, r.plain_write, r.table_write, r.write_user, r.write_sys, r.plain_read,
                r.table_read, r.read_user, r.read_sys);
    if (i == 0) {
      best = r;
      continue;
    }
    best.plain_write = std::min(best.plain_write, r.plain_write);
    best.plain_read = std::min(best.plain_read, r.plain_read);
    best.table_write = std::min(best.table_write, r.table_write);
    best.table_read = std::min(best.table_read, r.table_read);
    best.rss_write = r.rss_write;
    best.rss_read = r.rss_read;
  }
  if (argc <= 3) std::filesystem::remove(dir);

  std::printf("rows %ld, %.1f MB per pass, best of %d rounds (checksum %llu)\n", rows, mb, rounds,
              static_cast<unsigned long long>(best.checksum));
  std::printf("plain write       %7.3f s  %8.1f MB/s\n", best.plain_write, mb / best.plain_write);
  std::printf("plain read        %7.3f s  %8.1f MB/s\n", best.plain_read, mb / best.plain_read);
  std::printf("table write+close %7.3f s  %8.1f MB/s  ratio %.2f to plain write\n",
              best.table_write, mb / best.table_write, best.table_write / best.plain_write);
  std::printf("table read        %7.3f s  %8.1f MB/s  ratio %.2f to plain read\n",
              best.table_read, mb / best.table_read, best.table_read / best.plain_read);
  std::printf("write then read   %7.3f s  ratio %.2f to plain write + read\n",
              best.table_write + best.table_read,
              (best.table_write + best.table_read) / (best.plain_write + best.plain_read));
  std::printf("peak RSS KiB: start %ld; first round: write at 10%% %ld, after write %ld, "
              "read at 10%% %ld, after read %ld; after all rounds %ld\n",
              rss_start, best.rss_write_tenth, best.rss_write, best.rss_read_tenth, best.rss_read,
              peak_rss_kb());
  return 0;
}
