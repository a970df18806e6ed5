// The abstracts of core's rows handed from the field pass to the abstract
// export's text files as the field pass leaves each row, so that creating
// the files, most of the export's time, can begin while the field pass
// still runs. A row is handed over with its memo as it reads once the field
// pass has written it for the last time, which is what the export reads
// from core later; the export reads the rows not handed over from core.
//
// The texts wait in memory up to a budget: once the export falls that far
// behind, no further row is handed over.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace conv {

class AbstractFeed {
 public:
  static constexpr size_t kBudget = 6 * 1024 * 1024;

  explicit AbstractFeed(size_t budget = kBudget) : budget_(budget) {}
  AbstractFeed(const AbstractFeed&) = delete;
  AbstractFeed& operator=(const AbstractFeed&) = delete;

  // The field pass: row recno is left with this abstract. Rows are handed
  // over from row 1 on, one after another; any other row ends the handing.
  void left(uint32_t recno, std::string_view abstract);
  // The field pass has ended and core is closed. whole: every abstract
  // handed over reads so in core (no write or read of the pass failed).
  void end(bool whole);
  // The run is ending: the export stops waiting.
  void cancel();

  // What the export is to do after the rows handed over.
  struct Rest {
    bool cancelled = false;   // the run is ending: nothing
    bool whole = false;       // false: the rows handed over are not to be trusted
    uint32_t next_row = 1;    // the first row to read from core
  };
  // The export: take() for each row handed over, in order, as they come;
  // returns once the field pass has ended.
  Rest each(const std::function<void(std::string_view abstract)>& take);

 private:
  void hand_over(std::unique_lock<std::mutex>& lock);

  static constexpr size_t kBlock = 64 * 1024;

  const size_t budget_;
  std::string filling_;         // the field pass's block, not yet handed over
  uint32_t rows_ = 0;           // rows handed over, the filling block's included
  bool stopped_ = false;        // no further row is taken
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::string> blocks_;  // handed over, not yet taken
  size_t waiting_bytes_ = 0;        // of blocks_ and the block being taken
  bool ended_ = false;
  bool whole_ = false;
  bool cancelled_ = false;
  uint32_t rows_handed_ = 0;  // rows in blocks handed over so far
};

}  // namespace conv
