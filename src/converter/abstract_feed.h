// The abstracts of core's rows handed from the field pass to the abstract
// export as the field pass leaves each row, so that writing abstract.txt's
// lines and creating the text files can begin while the field pass still
// runs. A row is handed over with its key and its memo as they read once
// the field pass has written them for the last time, which is what the
// export reads from core later; the export reads the rows not handed over
// from core.
//
// Each of the export's readers (its lines, its files) takes every row. The
// texts wait in memory up to a budget: once a reader falls that far behind,
// no further row is handed over.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace conv {

class AbstractFeed {
 public:
  static constexpr size_t kBudget = 6 * 1024 * 1024;
  enum Reader { kLines = 0, kFiles = 1 };

  explicit AbstractFeed(size_t budget = kBudget) : budget_(budget) {}
  AbstractFeed(const AbstractFeed&) = delete;
  AbstractFeed& operator=(const AbstractFeed&) = delete;

  // The field pass: row recno is left with this key and abstract. Rows are
  // handed over from row 1 on, one after another; any other row ends the
  // handing.
  void left(uint32_t recno, std::string_view key, std::string_view abstract);
  // The field pass has ended and core is closed. whole: every row handed
  // over reads so in core (no write or read of the pass failed).
  void end(bool whole);
  // The run is ending: the readers stop waiting.
  void cancel();

  // What a reader is to do after the rows handed over.
  struct Rest {
    bool cancelled = false;   // the run is ending: nothing
    bool whole = false;       // false: the rows handed over are not to be trusted
    uint32_t next_row = 1;    // the first row to read from core
  };
  using Take = std::function<void(std::string_view key, std::string_view abstract)>;
  // A reader: take() for each row handed over, in order, as they come;
  // returns once the field pass has ended. Each reader calls it once.
  Rest each(Reader reader, const Take& take);

 private:
  static constexpr size_t kBlock = 64 * 1024;
  static constexpr int kReaders = 2;

  struct Block {
    std::string bytes;
    int readers_left = kReaders;
  };
  void hand_over();  // REQUIRES: mu_ held
  static void put(std::string& to, std::string_view text);

  const size_t budget_;
  std::string filling_;         // the field pass's block, not yet handed over
  uint32_t rows_ = 0;           // rows taken, the filling block's included
  bool stopped_ = false;        // no further row is taken
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Block> blocks_;    // handed over, not yet taken by every reader
  uint64_t first_block_ = 0;    // the number of blocks_.front()
  uint64_t next_block_[kReaders] = {0, 0};
  size_t waiting_bytes_ = 0;    // of blocks_
  bool ended_ = false;
  bool whole_ = false;
  bool cancelled_ = false;
  uint32_t rows_handed_ = 0;    // rows in blocks handed over so far
};

}  // namespace conv
