// The line table data.dbf: one row per line of data2.txt, `data` the text
// from column 4 and `fieldn` the tag column. Reading helpers shared by the
// passes live here so that every pass reads a split line the same way.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/runtime.h"
#include "runtime/table.h"

namespace conv {

// The loading as its single steps: the text import, then one sweep over
// every row for the tag column and one for the text. load_line_table leaves
// the same bytes with one write of the table; this form serves the tables
// that path does not know and is the measure it is checked against.
void load_line_table_stepwise(rt::Runtime& rt);

// Fields of the line table, in their order.
constexpr int kFieldData = 0;
constexpr int kFieldFieldn = 1;

// What the normaliser appends to a 100-byte chunk that held no line end.
constexpr std::string_view kSplitMarker = "|||";
// The tag column of a continuation row.
constexpr std::string_view kContinuation = "   ";

// The tag column of a later record start.
constexpr std::string_view kRecordStart = "PT ";

// The tag column as a number: its bytes, first byte lowest, and its length
// above them. The passes compare every row's tag column with a list of tags;
// numbers make that one comparison per candidate instead of a string compare.
constexpr uint32_t tag_code(std::string_view fieldn) {
  uint32_t code = uint32_t(std::min<size_t>(fieldn.size(), 0xFF)) << 24;
  for (size_t i = 0; i < fieldn.size() && i < 3; ++i) code |= uint32_t(uint8_t(fieldn[i])) << (8 * i);
  return code;
}
constexpr uint32_t kContinuationCode = tag_code(kContinuation);
constexpr uint32_t kRecordStartCode = tag_code(kRecordStart);

// The current row's tag column as a number; 0 at the end of the table.
inline uint32_t fieldn_code(const rt::Table& data) {
  return data.eof() ? 0 : tag_code(data.raw(kFieldFieldn));
}

// Moves on to the next row whose tag column's code wanted accepts, or to
// the end; the rows between are passed over where they lie.
template <typename Wanted>
void skip_to_tag(rt::Table& data, Wanted wanted) {
  const size_t at = size_t(data.field_offset(kFieldFieldn));
  const size_t len = size_t(data.fields()[kFieldFieldn].len);
  data.skip_until([&](std::string_view row) { return wanted(tag_code(row.substr(at, len))); });
}

// The first record may start on a row whose tag column holds "PT" at
// columns 1-2 or 2-3; after it only "PT " starts a record.
inline bool first_record_start(std::string_view fieldn) {
  return fieldn.find("PT") != std::string_view::npos;
}

// From the top of the line table, stands on the row after the first record
// start, or at the end when there is none.
void go_to_first_record(rt::Table& data);

// Whether a text, without its trailing blanks, ends with the split marker.
bool ends_split(std::string_view text);
// The text without its trailing blanks and without the final split marker.
// REQUIRES: ends_split(text).
std::string_view strip_split(std::string_view text);

// Whether the normaliser split the current row's line: its `data` ends with
// the split marker and the next row is a continuation row. Does not move.
bool split_here(rt::Table& data);

// The current row's `data`, read whole across the normaliser's splits: while
// the value without trailing blanks ends with the split marker and the next
// row is a continuation row, the marker is dropped and the next row's `data`
// follows directly. The table is left on the last row read; without a split
// it does not move.
std::string whole_line(rt::Table& data);

}  // namespace conv
