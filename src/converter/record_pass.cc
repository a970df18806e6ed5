// Record pass: one core row per record, with its key and the values of the
// tags that take one line each.
#include <array>
#include <cstdint>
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

constexpr std::array<uint32_t, kTags.size()> kTagCodes = [] {
  std::array<uint32_t, kTags.size()> codes{};
  for (size_t i = 0; i < kTags.size(); ++i) codes[i] = tag_code(kTags[i].tag);
  return codes;
}();

int tag_slot(uint32_t fieldn) {
  for (size_t i = 0; i < kTagCodes.size(); ++i) {
    if (kTagCodes[i] == fieldn) return int(i);
  }
  return -1;
}

}  // namespace

void record_pass(rt::Runtime& rt) {
  rt.clear_work_state();
  rt::Table& core = open_emptied(rt, kAreaCore, "core");
  // Only appended to from here: a step may read the rows as they reach the file.
  core.feed_rows(rt.table_feed("core"));

  rt.select(kAreaData);
  rt.use("data");
  rt::Table& data = rt.cur();
  data.go_top();
  long number = 1;
  go_to_first_record(data);

  std::array<rt::FieldRef, kTags.size()> fields;
  for (size_t i = 0; i < kTags.size(); ++i) fields[i] = rt::FieldRef(core, kTags[i].field);
  const rt::FieldRef nr(core, "nr");

  // lav .. nrefv: the value of each tag in the current record.
  std::array<std::string, kTags.size()> values;
  while (!data.eof()) {
    values.fill(" ");
    while (fieldn_code(data) != kRecordStartCode && !data.eof()) {
      int slot = tag_slot(fieldn_code(data));
      if (slot >= 0) values[slot] = whole_line(data);
      skip_to_tag(data, [](uint32_t code) { return code == kRecordStartCode || tag_slot(code) >= 0; });
    }

    rt.select(kAreaCore);
    core.append();
    for (size_t i = 0; i < kTags.size(); ++i) {
      const SingleTag& t = kTags[i];
      if (t.field == "nref") continue;  // written after the key
      if (t.width == 0) {
        fields[i].put(core, rt::val(values[i]));
      } else {
        fields[i].put(core, std::string_view(values[i]).substr(0, size_t(t.width)));
      }
    }
    nr.put(core, "n" + rt::trim(rt::ltrim(rt::str(number))));
    fields.back().put(core, rt::val(rt::trim(rt::ltrim(values.back()))));

    rt.select(kAreaData);
    if (fieldn_code(data) == kRecordStartCode) {
      ++number;
      data.skip();
    } else {
      break;
    }
  }
  rt.clear_globals();
}

}  // namespace conv
