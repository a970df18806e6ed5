// Line table loading: data2.txt into data.dbf, then the tag column split off.
#include "converter/line_table.h"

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

void load_line_table(rt::Runtime& rt) {
  rt.select(kAreaData);
  rt.use("data");
  rt::Table& data = rt.cur();
  data.zap();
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

}  // namespace conv
