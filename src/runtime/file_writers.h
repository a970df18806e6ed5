// Many small files written side by side: each job writes one file through
// a channel of its own, on one of a few threads, while the caller goes on
// giving jobs. A job's reports are kept and asked on the caller's thread in
// the order the jobs were given, as writing the files one after another
// asks them; a job that met a report has gone on as after Ignore, which is
// what a file written alone does when the answer is Ignore.
//
// When a report is answered Abort (it throws RunAborted out of post() or
// finish()), no job opens another file; the files of later jobs that were
// already written stay.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/channels.h"
#include "runtime/error.h"

namespace rt {

class FileWriters {
 public:
  using Job = std::function<void(Channel&)>;

  // Channels with like's extension and line break. With no thread to spare
  // the jobs run on the caller's thread as they come.
  explicit FileWriters(const Channel& like);
  ~FileWriters();  // stops the threads; reports not yet asked are not asked
  FileWriters(const FileWriters&) = delete;
  FileWriters& operator=(const FileWriters&) = delete;

  // Gives a job; asks the reports of the earlier jobs that have ended.
  void post(Job job);
  // Waits for every job and asks the reports not yet asked.
  void finish();

 private:
  struct Slot {
    Job job;
    std::vector<Report> reports;
    std::exception_ptr failure;
    bool done = false;
  };
  void work();
  void ask_ended(std::unique_lock<std::mutex>& lock);
  void await_first(std::unique_lock<std::mutex>& lock);  // until the first job has ended

  std::string default_ext_;
  std::string line_break_;
  Channel inline_;  // when there are no threads
  std::mutex mu_;
  std::condition_variable given_;
  std::condition_variable ended_;
  std::deque<Slot> slots_;  // given and not yet asked, oldest first
  size_t first_ = 0;        // the number of slots_.front()
  size_t next_ = 0;         // the number of the next job to take
  bool stopping_ = false;
  int idle_ = 0;          // threads waiting for a job
  bool awaited_ = false;  // the caller waits for the first job to end
  std::vector<std::thread> threads_;
};

}  // namespace rt
