// A file's bytes handed from the step that writes it to a step that reads
// it beside the writer, so that the reader need not wait for the whole file
// nor read it back. The reader still opens the file; it takes the bytes
// from the feed for as long as the feed has every byte the file holds, and
// reads the rest from the file once the writer has closed it:
//
//   - the writer gives the bytes of each write that went out whole, in the
//     order written; a write that failed or went out in part ends the feed
//     (the file then holds what the system kept);
//   - a reader that stops taking bytes (it waits to ask a report) holds the
//     writer up only briefly: the feed then ends where the reader stands;
//   - a writer that stops without saying the file is closed (the run is
//     ending) leaves the reader with RunAborted.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace rt {

class FileFeed {
 public:
  // The writer's side.
  void created();                     // the file was made afresh (or failed to be)
  void give(std::string_view bytes);  // bytes written whole at the end of the file
  void lost();                        // a write did not go out whole
  void closed();                      // the writer is done with the file
  void stopped();                     // the writer stops short (closed() not to come)

  // The reader's side. Waits until the writer has made the file, so that
  // an open finds it; throws RunAborted when the writer stopped short.
  void await_created();
  // Fills bytes with the next bytes and returns true; or
  // returns false once the feed has no more, with *from_file set when the
  // file holds more than was fed (read it from the offset *fed, the count of
  // bytes fed) and the writer has closed it. Throws RunAborted when the
  // writer stopped short.
  bool take(std::vector<char>& bytes, bool* from_file, uint64_t* fed);

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::vector<char>> held_;
  std::vector<std::vector<char>> spare_;  // taken, done with, to be given again
  size_t held_bytes_ = 0;
  uint64_t fed_ = 0;  // bytes the reader has taken
  bool created_ = false;
  bool ended_ = false;    // nothing more will be given
  bool short_ = false;    // the file holds more than was given
  bool closed_ = false;   // the writer has closed the file
  bool stopped_ = false;  // the writer stopped short
};

// The writer's guard: says stopped() when the writer leaves without having
// said closed() (which makes stopped() do nothing).
class FeedWriting {
 public:
  explicit FeedWriting(FileFeed* feed) : feed_(feed) {}
  ~FeedWriting();
  FeedWriting(const FeedWriting&) = delete;
  FeedWriting& operator=(const FeedWriting&) = delete;

 private:
  FileFeed* feed_;
};

}  // namespace rt
