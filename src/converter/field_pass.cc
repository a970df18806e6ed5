// Field pass: the tags that run over several lines or give one item per
// line. Joined texts go into core's row of the record, the abstract into its
// memo, and every AU, AF and EM line becomes a row of au, af or em.
#include <string>
#include <string_view>

#include "converter/line_table.h"
#include "converter/passes.h"
#include "runtime/text.h"

namespace conv {
namespace {

constexpr int kJoinedWidth = 254;
constexpr int kSourceWidth = 154;
constexpr int kNameWidth = 80;
constexpr int kKeyWidth = 8;

struct Joined {
  std::string_view tag;
  std::string_view field;
  int width;  // 0: the memo, uncut
};
constexpr Joined kJoined[] = {
    {"TI ", "ti", kJoinedWidth}, {"SC ", "sc", kJoinedWidth}, {"WC ", "wc", kJoinedWidth},
    {"ID ", "id", kJoinedWidth}, {"FU ", "fu", kJoinedWidth}, {"FX ", "fx", kJoinedWidth},
    {"DE ", "de", kJoinedWidth}, {"AB ", "ab", 0},            {"SO ", "so", kSourceWidth}};

struct PerLine {
  std::string_view tag;
  int area;
};
constexpr PerLine kPerLine[] = {{"AU ", kAreaAu}, {"AF ", kAreaAf}, {"EM ", kAreaEm}};

struct FieldPass {
  rt::Runtime& rt;
  rt::Table& data;
  rt::Table& core;
  std::string vnr;

  bool continuation() const { return !data.eof() && data.raw(kFieldFieldn) == kContinuation; }

  void write_joined(const Joined& j, const std::string& text) {
    if (j.width == 0) {
      core.put(j.field, text);
    } else {
      core.put(j.field, rt::substr(text, 1, j.width));
    }
  }

  // The tagged line and its continuation lines joined with one blank; a
  // piece the normaliser split off follows its line directly, and no write
  // holds the marker. The field is written after every line.
  void join(const Joined& j) {
    std::string tiv(data.raw(kFieldData));
    for (;;) {
      bool split = split_here(data);
      if (split) tiv.resize(strip_split(tiv).size());
      write_joined(j, tiv);
      data.skip();
      if (!continuation()) return;
      std::string_view datav2 = data.raw(kFieldData);
      if (!split) {
        tiv = rt::trim(tiv);
        tiv += ' ';
      }
      tiv += datav2;
    }
  }

  void append_line(int area, long n) {
    std::string auv = rt::trim(whole_line(data));
    rt.select(area);
    rt::Table& t = rt.cur();
    t.append();
    t.put("au", rt::substr(auv, 1, kNameWidth));
    t.put("nr", rt::substr(vnr, 1, kKeyWidth));
    t.put("aunr", double(n));
    rt.select(kAreaData);
    data.skip();
  }

  // One row per line, numbered from 1 within the tag.
  void per_line(const PerLine& p) {
    long n = 1;
    append_line(p.area, n);
    while (continuation()) append_line(p.area, ++n);
  }

  void run() {
    while (!data.eof()) {
      std::string_view fieldn = data.raw(kFieldFieldn);
      if (fieldn == kRecordStart) {
        core.skip();
        vnr = core.raw(core.field_index("nr"));
        data.skip();
        continue;
      }
      if (const Joined* j = find_joined(fieldn)) {
        join(*j);
      } else if (const PerLine* p = find_per_line(fieldn)) {
        per_line(*p);
      } else {
        data.skip();
      }
    }
  }

  static const Joined* find_joined(std::string_view fieldn) {
    for (const Joined& j : kJoined) {
      if (j.tag == fieldn) return &j;
    }
    return nullptr;
  }
  static const PerLine* find_per_line(std::string_view fieldn) {
    for (const PerLine& p : kPerLine) {
      if (p.tag == fieldn) return &p;
    }
    return nullptr;
  }
};

void open_emptied(rt::Runtime& rt, int area, const char* name) {
  rt.select(area);
  rt.use(name);
  rt.cur().zap();
}

}  // namespace

void field_pass(rt::Runtime& rt) {
  rt.clear_work_state();
  rt.clear_screen();
  rt.select(kAreaData);
  rt.use("data");
  rt.select(kAreaCore);
  rt.use("core");
  open_emptied(rt, kAreaAu, "au");
  open_emptied(rt, kAreaAf, "af");
  open_emptied(rt, kAreaEm, "em");

  rt.select(kAreaData);
  rt::Table& data = rt.cur();
  go_to_first_record(data);
  rt::Table& core = rt.area(kAreaCore);
  FieldPass pass{rt, data, core, std::string(core.raw(core.field_index("nr")))};
  pass.run();

  rt.select(kAreaAf);
  rt.cur().create_index("au", "au");
  rt.clear_work_state();
}

}  // namespace conv
