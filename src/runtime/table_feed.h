// A table followed by a step that reads it while another step appends its
// rows, so that the reader need not wait for the whole table. The reader
// opens the table once the writer has it open and only appends to it, and
// reads each row once the file holds it:
//
//   - the writer tells how far the file holds the bytes it wrote, written
//     whole and in order; those bytes do not change any more but for the
//     header, which the reader reads again at the end;
//   - a write that failed or went out in part ends that: the reader then
//     waits for the close and reads the rest as an open after it would;
//   - a writer that never begins appending (it takes another path) makes
//     the reader open the table only once it is closed;
//   - a writer that stops short (the run is ending) leaves the reader with
//     RunAborted.
//
// The writer never waits for the reader.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace rt {

class TableFeed {
 public:
  // The writer's side.
  void appending(uint64_t on_disk);  // open, and only appended to from here
  void reached(uint64_t end);        // the file holds what was written below end
  void lost();                       // a write did not go out whole
  void closed();                     // the writer has closed the file
  void stopped();                    // the writer stops short (closed() not to come)

  // The reader's side; each throws RunAborted when the writer stopped short.
  // True once the writer appends; false when it closed the file first.
  bool await_appending();
  // Waits until the file holds want bytes as written, or until the writer
  // has closed it (*closed then set, and the file is to be read as it is).
  // Returns how many bytes it holds as written.
  uint64_t await(uint64_t want, bool* closed);

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  uint64_t held_ = 0;    // bytes on disk as written
  std::vector<uint64_t> wanted_;  // what each reader waiting waits for
  bool appending_ = false;
  bool lost_ = false;
  bool closed_ = false;
  bool stopped_ = false;
};

}  // namespace rt
