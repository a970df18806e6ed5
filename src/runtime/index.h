// An index over one table: fixed-width keys in ascending unsigned byte
// order, equal keys in row order. The index lives in its file, name.idx
// beside the table, so that its size never counts against memory: it is
// built by sorting runs of entries in memory and merging them, and read
// back through a file window while its table stays open. No later run
// opens the file again.
//
// name.idx: the line "IDX2 <key expression> <key width> <entries>\n", then
// the entries in index order, each the key's bytes (the field's width,
// blank-padded as stored) followed by the record number (u32, little-endian).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/paged_file.h"

namespace rt {

class Table;

class Index {
 public:
  // Parses "field" or "upper(field)" against the table's fields; valid() is
  // false when the expression names no field.
  Index(const Table& table, std::string path, std::string_view key_expr);
  ~Index();

  // How many bytes of entries are sorted in memory at a time; the default
  // keeps a build within a few tens of megabytes. Returns the old value.
  static size_t set_run_bytes(size_t bytes);

  // For one of several builds made at once: shorter runs, so that together
  // they take a quarter more memory than one build alone.
  void share_memory(size_t builds) { run_share_ = 1.25 / double(builds); }

  bool valid() const { return field_ >= 0; }
  const std::string& path() const { return path_; }
  // Writes the index file from every row's key and opens it for reading.
  // Returns false, and holds no entries, when the file cannot be written;
  // error() then names the file and the system's reason, and an index file
  // of an earlier build is left as it was.
  // each_row, when given, sees every row as the build reads it, in row
  // order (its record number and bytes), so that a caller needing a pass
  // over the rows makes it without reading the table again.
  // REQUIRES: the table's current record has been written back.
  using RowVisitor = std::function<void(uint32_t recno, std::string_view row)>;
  bool build(Table& table, const RowVisitor& each_row = {});

  const std::string& error() const { return error_; }
  // Closes the index file; a failure is reported.
  void close() {
    if (file_) file_->close();
  }
  size_t size() const { return count_; }
  uint32_t recno_at(size_t slot);
  // The first slot whose key begins with text over min(its length, the key
  // width) bytes, or size() when none.
  size_t seek(std::string_view text);
  // The slot holding recno, or size() when none. record is the row's bytes
  // as the table holds them: its key finds the slot by binary search.
  size_t slot_of(uint32_t recno, std::string_view record);

  // An entry being sorted: its first key bytes as numbers, its place in the run.
  struct SortItem {
    uint64_t hi, lo;  // the key's first bytes
    uint32_t pos;     // in the run
    bool blank_rest;  // the key's bytes after the first 16 are all blanks
  };

 private:
  const char* entry(size_t slot);  // valid until the next call
  bool write_sorted(Table& table, const RowVisitor& each_row);
  // Orders a run of n entries at base by key, then by position.
  void sort_run(const char* base, size_t n, std::vector<SortItem>& order) const;
  // The first slot for which before(entry) is false, entries being ordered
  // so that before holds for a leading stretch of them. The samples in
  // memory narrow the search to one stretch of the file.
  template <typename Before>
  size_t first_not_before(Before before);

  std::string path_;
  std::string expr_;
  int field_ = -1;
  int offset_ = 0;  // of the key field in the record
  bool upper_ = false;
  size_t width_ = 0;
  size_t entry_size_ = 0;
  uint64_t data_start_ = 0;  // offset of the first entry in the file
  size_t count_ = 0;
  std::unique_ptr<PagedFile> file_;
  std::string scratch_;
  std::string error_;
  // Every sample_every_-th entry (slots 0, n, 2n ...), kept whole in
  // memory, so that a search reads the file only within one stretch.
  std::string samples_;
  size_t sample_every_ = 1;
  double run_share_ = 1;
};

}  // namespace rt
