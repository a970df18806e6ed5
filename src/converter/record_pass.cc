// Record pass: one core row per record, with its key and the values of the
// tags that take one line each.
#include <array>
#include <string>
#include <string_view>

#include "converter/line_table.h"
#include "converter/passes.h"
#include "runtime/text.h"

namespace conv {
namespace {

// The seventeen single-line tags, in the order their fields are written.
// Width 0 marks a number.
struct SingleTag {
  std::string_view tag;    // the tag column
  std::string_view field;  // core's field
  int width;
};
constexpr std::array<SingleTag, 17> kTags = {{
    {"LA ", "la", 10}, {"DT ", "dt", 50}, {"PY ", "py", 10}, {"SN ", "sn", 15},
    {"PU ", "pu", 50}, {"TC ", "tc", 0},  {"BP ", "bp", 10}, {"EP ", "ep", 10},
    {"PG ", "pg", 3},  {"J9 ", "j9", 40}, {"PD ", "pd", 10}, {"VL ", "vl", 10},
    {"IS ", "is", 5},  {"UT ", "ut", 30}, {"RP ", "rp", 254}, {"DE ", "de", 254},
    {"NR ", "nref", 0}}};

int tag_slot(std::string_view fieldn) {
  for (size_t i = 0; i < kTags.size(); ++i) {
    if (kTags[i].tag == fieldn) return int(i);
  }
  return -1;
}

}  // namespace

void record_pass(rt::Runtime& rt) {
  rt.clear_work_state();
  rt.select(kAreaCore);
  rt.use("core");
  rt::Table& core = rt.cur();
  core.zap();

  rt.select(kAreaData);
  rt.use("data");
  rt::Table& data = rt.cur();
  data.go_top();
  long number = 1;
  go_to_first_record(data);

  // lav .. nrefv: the value of each tag in the current record.
  std::array<std::string, kTags.size()> values;
  while (!data.eof()) {
    values.fill(" ");
    while (data.raw(kFieldFieldn) != kRecordStart && !data.eof()) {
      int slot = tag_slot(data.raw(kFieldFieldn));
      if (slot >= 0) values[slot] = whole_line(data);
      data.skip();
    }

    rt.select(kAreaCore);
    core.append();
    for (size_t i = 0; i < kTags.size(); ++i) {
      const SingleTag& t = kTags[i];
      if (t.field == "nref") continue;  // written after the key
      if (t.width == 0) {
        core.put(t.field, rt::val(values[i]));
      } else {
        core.put(t.field, rt::substr(values[i], 1, t.width));
      }
    }
    core.put("nr", "n" + rt::trim(rt::ltrim(rt::str(number))));
    core.put("nref", rt::val(rt::trim(rt::ltrim(values.back()))));

    rt.select(kAreaData);
    if (data.raw(kFieldFieldn) == kRecordStart) {
      ++number;
      data.skip();
    } else {
      break;
    }
  }
  rt.clear_globals();
}

}  // namespace conv
