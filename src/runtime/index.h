// An index over one table: fixed-width keys in ascending unsigned byte
// order, equal keys in row order. It lives in memory while its table is
// open; the file name.idx written beside the table is a record of it that
// nothing reads back.
//
// name.idx: the line "IDX1 <key expression> <key width> <entries>\n", then
// per entry in index order: the record number (u32, little-endian), the
// key's length without trailing blanks (u16) and those key bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rt {

class Table;

class Index {
 public:
  // Parses "field" or "upper(field)" against the table's fields; field < 0
  // when the expression names no field.
  Index(const Table& table, std::string path, std::string_view key_expr);

  bool valid() const { return field_ >= 0; }
  // Reads every row's key from the table's file and sorts. REQUIRES: the
  // table's current record has been written back.
  void build(Table& table);
  // Writes the index file; false when it cannot be written.
  bool write_file() const;

  size_t size() const { return entries_.size(); }
  uint32_t recno_at(size_t slot) const { return entries_[slot].recno; }
  // The first slot whose key begins with text over min(len, width) bytes,
  // or size() when none.
  size_t seek(std::string_view text) const;
  // The slot holding recno, or size() when none.
  size_t slot_of(uint32_t recno);

 private:
  struct Entry {
    uint32_t recno;
    uint32_t len;
    uint64_t off;  // into keys_
  };
  std::string_view key(const Entry& e) const { return {keys_.data() + e.off, e.len}; }
  // Compares a stored key, read as if padded with blanks to width, with the
  // first n bytes of text.
  int compare_prefix(const Entry& e, std::string_view text) const;

  std::string path_;
  std::string expr_;
  int field_ = -1;
  bool upper_ = false;
  int width_ = 0;
  std::string keys_;  // keys without trailing blanks, back to back
  std::vector<Entry> entries_;
  std::vector<uint32_t> slot_of_;  // built on first use
};

}  // namespace rt
