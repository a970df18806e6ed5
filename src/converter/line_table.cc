// Line table loading: data2.txt into data.dbf, then the tag column split off.
#include "converter/line_table.h"

#include <algorithm>
#include <cstring>

#include "converter/passes.h"
#include "runtime/text.h"

namespace conv {

bool ends_split(std::string_view text) {
  std::string_view t = rt::trim_view(text);
  return t.size() >= kSplitMarker.size() && t.substr(t.size() - kSplitMarker.size()) == kSplitMarker;
}

std::string_view strip_split(std::string_view text) {
  std::string_view t = rt::trim_view(text);
  return t.substr(0, t.size() - kSplitMarker.size());
}

void go_to_first_record(rt::Table& data) {
  data.locate([](const rt::Table& t) { return first_record_start(t.raw(kFieldFieldn)); });
  data.skip();
}

bool split_here(rt::Table& data) {
  if (data.eof() || !ends_split(data.raw(kFieldData))) return false;
  uint32_t here = data.recno();
  data.skip();
  bool continued = !data.eof() && data.raw(kFieldFieldn) == kContinuation;
  data.go_to(here);
  return continued;
}

std::string whole_line(rt::Table& data) {
  std::string value(data.raw(kFieldData));
  while (split_here(data)) {
    value.resize(strip_split(value).size());
    data.skip();
    value += data.raw(kFieldData);
  }
  return value;
}

namespace {

constexpr int kDataWidth = 210;
constexpr int kTagWidth = 3;

// The layout the loading relies on: `data` C 210, then `fieldn` C 3.
bool has_line_table_layout(const rt::Table& t) {
  const auto& f = t.fields();
  return f.size() == 2 && f[kFieldData].type == 'C' && f[kFieldData].len == kDataWidth &&
         f[kFieldFieldn].type == 'C' && f[kFieldFieldn].len == kTagWidth;
}

void import_then_split(rt::Runtime& rt) {
  rt::Table& data = rt.cur();
  rt.append_sdf("data2.txt");
  data.go_top();
  // Two sweeps, in this order: the tag column is read before `data` is cut.
  // The rows keep the file's bytes as they are, whole characters or not.
  data.for_each([](rt::Table& t) {
    t.put_text(kFieldFieldn, rt::substr(t.raw(kFieldData), 1, 3), rt::Cut::kBytes);
  });
  data.for_each([](rt::Table& t) { t.put_text(kFieldData, rt::substr(t.raw(kFieldData), 4), rt::Cut::kBytes); });
  data.go_top();
}

}  // namespace

void load_line_table_stepwise(rt::Runtime& rt) {
  open_emptied(rt, kAreaData, "data");
  import_then_split(rt);
}

// Each row is appended already split, so the table is written once instead
// of three times. The bytes are those of the stepwise loading: the import
// keeps the line's first 210 characters, of which the sweeps move the first
// 3 into `fieldn` and keep the rest in `data`; and the write counter moves as
// there, where each sweep writes every row back once more (a single row is
// still unwritten when the first sweep changes it, so those two writes are
// one).
void load_line_table(rt::Runtime& rt) {
  open_emptied(rt, kAreaData, "data");
  rt::Table& data = rt.cur();
  if (!has_line_table_layout(data) || data.reccount() != 0) {
    // Not the table this path knows, or its emptying failed: the steps.
    import_then_split(rt);
    return;
  }
  // Only appended to from here: a step may read the rows as they reach the file.
  data.feed_rows(rt.table_feed("data"));
  // The row after its deletion flag: `data` at 0, `fieldn` after it.
  rt.append_sdf_rows("data2.txt", [](std::string_view line, char* fields) {
    std::string_view kept = line.substr(0, kDataWidth);
    size_t tag = std::min(kept.size(), size_t(kTagWidth));
    std::memcpy(fields + kDataWidth, kept.data(), tag);
    std::memcpy(fields, kept.data() + tag, kept.size() - tag);
  });
  const uint32_t appended = data.reccount();
  data.count_writes(appended == 1 ? 1 : 2 * appended);
  data.go_top();
}

}  // namespace conv
