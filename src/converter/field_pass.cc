// Field pass: the tags that run over several lines or give one item per
// line. Joined texts go into core's row of the record, the abstract into its
// memo, and every AU, AF and EM line becomes a row of au, af or em.
#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "converter/abstract_feed.h"
#include "converter/line_table.h"
#include "converter/passes.h"
#include "runtime/text.h"

namespace conv {
namespace {

constexpr int kJoinedWidth = 254;
constexpr int kSourceWidth = 154;
constexpr int kNameWidth = 80;

struct Joined {
  std::string_view tag;
  std::string_view field;
  int width;  // 0: the memo, uncut
};
constexpr Joined kJoined[] = {
    {"TI ", "ti", kJoinedWidth}, {"SC ", "sc", kJoinedWidth}, {"WC ", "wc", kJoinedWidth},
    {"ID ", "id", kJoinedWidth}, {"FU ", "fu", kJoinedWidth}, {"FX ", "fx", kJoinedWidth},
    {"DE ", "de", kJoinedWidth}, {"AB ", "ab", 0},            {"SO ", "so", kSourceWidth}};
constexpr size_t kJoinedCount = std::size(kJoined);
constexpr size_t kAbstract = 7;  // the memo's place in kJoined
static_assert(kJoined[kAbstract].width == 0);

struct PerLine {
  std::string_view tag;
  int area;
};
constexpr PerLine kPerLine[] = {{"AU ", kAreaAu}, {"AF ", kAreaAf}, {"EM ", kAreaEm}};
constexpr size_t kPerLineCount = std::size(kPerLine);

// The fields every au, af and em row is written to.
struct LineFields {
  rt::FieldRef au, nr, aunr;
};

struct FieldPass {
  rt::Runtime& rt;
  rt::Table& data;
  rt::Table& core;
  std::string vnr;
  // Fields looked up once: core's joined fields, its key, and those of the
  // per-line tables, in the order of kJoined and kPerLine.
  std::array<rt::FieldRef, kJoinedCount> joined_fields;
  rt::FieldRef core_nr;
  std::array<LineFields, kPerLineCount> line_fields;
  AbstractFeed* feed = nullptr;  // takes each row's abstract as the row is left
  // The sweep may be made in two halves side by side, one filling core's
  // fields, the other the per-line tables; each skips the other's tags.
  bool joins = true;
  bool lines = true;

  FieldPass(rt::Runtime& r, rt::Table& d, rt::Table& c, bool joins, bool lines)
      : rt(r), data(d), core(c), core_nr(c, "nr"), joins(joins), lines(lines) {
    for (size_t i = 0; i < kJoinedCount && joins; ++i) joined_fields[i] = rt::FieldRef(core, kJoined[i].field);
    for (size_t i = 0; i < kPerLineCount && lines; ++i) {
      const rt::Table& t = rt.area(kPerLine[i].area);
      line_fields[i] = {rt::FieldRef(t, "au"), rt::FieldRef(t, "nr"), rt::FieldRef(t, "aunr")};
    }
    vnr = core.raw(core_nr.index);
  }

  bool continuation() const { return fieldn_code(data) == kContinuationCode; }

  // kept: how much of the text is as it was at the field's last write.
  void write_joined(size_t j, const std::string& text, size_t kept) {
    if (kJoined[j].width == 0) {
      if (joined_fields[j].index >= 0) {
        core.put_memo_grown(joined_fields[j].index, text, kept);
      } else {
        joined_fields[j].put(core, text);
      }
    } else {
      joined_fields[j].put(core, std::string_view(text).substr(0, size_t(kJoined[j].width)));
    }
  }

  // The tagged line and its continuation lines joined with one blank; a
  // piece the normaliser split off follows its line directly, and no write
  // holds the marker. The field is written after every line.
  // The memo, written after every line, is told how much of the text it
  // already holds, so that a long abstract is not copied whole every line.
  void join(size_t j) {
    std::string tiv(data.raw(kFieldData));
    size_t kept = 0;  // the text's length never cut below since the last write
    for (;;) {
      bool split = split_here(data);
      if (split) tiv.resize(strip_split(tiv).size());
      write_joined(j, tiv, std::min(kept, tiv.size()));
      kept = tiv.size();
      data.skip();
      if (!continuation()) return;
      std::string_view datav2 = data.raw(kFieldData);
      if (!split) {
        tiv.resize(rt::trim_view(tiv).size());
        kept = tiv.size();
        tiv += ' ';
      }
      tiv += datav2;
    }
  }

  void append_line(size_t p, long n) {
    std::string line = whole_line(data);
    std::string_view auv = rt::trim_view(line);
    rt.select(kPerLine[p].area);
    rt::Table& t = rt.cur();
    const LineFields& f = line_fields[p];
    t.append();
    f.au.put(t, auv.substr(0, kNameWidth));
    f.nr.put(t, std::string_view(vnr).substr(0, kKeyWidth));
    f.aunr.put(t, double(n));
    rt.select(kAreaData);
    data.skip();
  }

  // One row per line, numbered from 1 within the tag.
  void per_line(size_t p) {
    long n = 1;
    append_line(p, n);
    while (continuation()) append_line(p, ++n);
  }

  void run() {
    while (!data.eof()) {
      uint32_t fieldn = fieldn_code(data);
      if (fieldn == kRecordStartCode) {
        leave_row();
        core.skip();
        vnr = core.raw(core_nr.index);
        data.skip();
        continue;
      }
      if (int j = joins ? find(kJoinedCodes, fieldn) : -1; j >= 0) {
        join(size_t(j));
      } else if (int p = lines ? find(kPerLineCodes, fieldn) : -1; p >= 0) {
        per_line(size_t(p));
      } else {
        skip_to_tag(data, [this](uint32_t code) {
          return code == kRecordStartCode || (joins && find(kJoinedCodes, code) >= 0) ||
                 (lines && find(kPerLineCodes, code) >= 0);
        });
      }
    }
  }

  // The row's abstract is written for the last time: the next record
  // begins.
  void leave_row() {
    if (feed == nullptr || !joins) return;
    const int ab = joined_fields[kAbstract].index;
    if (ab >= 0 && core_nr.index >= 0 && !core.eof()) feed->left(core.recno(), core.raw(core_nr.index), core.memo(ab));
  }

  template <size_t N>
  static int find(const std::array<uint32_t, N>& codes, uint32_t fieldn) {
    for (size_t i = 0; i < N; ++i) {
      if (codes[i] == fieldn) return int(i);
    }
    return -1;
  }
  static constexpr std::array<uint32_t, kJoinedCount> kJoinedCodes = [] {
    std::array<uint32_t, kJoinedCount> codes{};
    for (size_t i = 0; i < kJoinedCount; ++i) codes[i] = tag_code(kJoined[i].tag);
    return codes;
  }();
  static constexpr std::array<uint32_t, kPerLineCount> kPerLineCodes = [] {
    std::array<uint32_t, kPerLineCount> codes{};
    for (size_t i = 0; i < kPerLineCount; ++i) codes[i] = tag_code(kPerLine[i].tag);
    return codes;
  }();
};

}  // namespace

void field_pass(rt::Runtime& rt) {
  fill_fields(rt);
  index_full_names(rt);
}

namespace {

// The sweep over the line table from its first record, core's fields
// filled when joins, the per-line tables when lines.
void sweep(rt::Runtime& rt, bool joins, bool lines, AbstractFeed* feed) {
  open_data_and_core(rt);
  if (lines) {
    open_emptied(rt, kAreaAu, "au");
    open_emptied(rt, kAreaAf, "af");
    open_emptied(rt, kAreaEm, "em");
  }
  rt.select(kAreaData);
  rt::Table& data = rt.cur();
  go_to_first_record(data);
  rt::Table& core = rt.area(kAreaCore);
  FieldPass pass(rt, data, core, joins, lines);
  pass.feed = feed;
  pass.run();
}

}  // namespace

void fill_fields(rt::Runtime& rt) { sweep(rt, true, true, nullptr); }

void fill_fields(rt::Runtime& rt, AbstractFeed* feed) { sweep(rt, true, true, feed); }

void fill_core_fields(rt::Runtime& rt, AbstractFeed* feed) { sweep(rt, true, false, feed); }

// core is only read here, for the keys, which the other half writes back
// unchanged.
void fill_author_tables(rt::Runtime& rt) { sweep(rt, false, true, nullptr); }

void index_full_names(rt::Runtime& rt) {
  rt.select(kAreaAf);
  rt.cur().create_index("au", "au");
  rt.clear_work_state();
}

}  // namespace conv
