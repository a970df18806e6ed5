// Keyword split: core's `de`, `id` and `wc` texts hold items separated by
// semicolons; each item becomes a row of de, id or wc with the record key
// and its position within the record.
#include <algorithm>
#include <string>
#include <utility>
#include <string_view>

#include "converter/passes.h"
#include "runtime/lowfile.h"
#include "runtime/text.h"

namespace conv {
namespace {

// The three item tables are made one after another in area 1 (where au and
// the structure table stand briefly before each), then filled together in
// one sweep over core (read in kAreaCore): each table gets the rows, in the
// order, that a sweep of its own would give it. de and id stand meanwhile in
// areas no other step uses; wc is left in area 1.
constexpr int kAreaItems = 1;
constexpr int kAreaDe = 7;
constexpr int kAreaId = 8;
constexpr int kKeywordWidth = 80;
constexpr int kCategoryWidth = 60;

// A text cut to a field's width.
std::string_view first(std::string_view s, int width) { return s.substr(0, size_t(width)); }

// One split: the core field read, and the item table's fields.
struct Split {
  std::string_view source;  // core's field
  std::string_view item;    // the item field
  std::string_view number;  // the item's position
  int width;                // the item field's width
};
constexpr Split kKeywords{"de", "au", "aunr", kKeywordWidth};
constexpr Split kKeywordsPlus{"id", "au", "aunr", kKeywordWidth};
constexpr Split kCategories{"wc", "wc", "wcnr", kCategoryWidth};

// The step's working values, kept across its three splits.
struct KeywordSplit {
  explicit KeywordSplit(rt::Runtime& r) : rt(r) {}
  rt::Runtime& rt;
  std::string_view vnr;  // the current core row's key
  long vaunr = 0;    // the last item's number in this row

  // A split with its item table and the fields read and written, found once.
  struct Target {
    const Split& split;
    rt::Table& items;
    int nr, item, number;  // the item table's fields
    int source;            // core's field
  };

  static Target target(const Split& split, rt::Table& items, const rt::Table& core) {
    return {split,
            items,
            items.field_index("nr"),
            items.field_index(split.item),
            items.field_index(split.number),
            core.field_index(split.source)};
  }

  void write_row(const Target& t, std::string_view item) {
    t.items.append();
    t.items.put_text(t.nr, first(vnr, kKeyWidth));
    t.items.put_text(t.item, first(item, t.split.width));
    t.items.put_whole(t.number, vaunr);
  }

  // text is the field as stored, blank-filled to its width. The character
  // after each ";" is taken off with it, whatever it is. The items are read
  // in place in the stored text.
  void split_row(const Target& t, std::string_view key, std::string_view text) {
    vnr = key;
    vaunr = 0;
    if (!rt::begins_above_blank(text)) return;
    if (rt::at(";", text) == 0) {
      vaunr = 1;
      write_row(t, rt::trim_view(text));
      return;
    }
    std::string_view vde = text;  // the part of the text not yet split
    while (long p = rt::at(";", vde)) {
      ++vaunr;
      std::string_view vde1 = vde.substr(0, size_t(p - 1));  // the item just taken off
      vde.remove_prefix(std::min(vde.size(), size_t(p + 1)));  // from position p + 2 on, or nothing
      write_row(t, vde1);
    }
    // Only the rest after the last separator is dropped when it is absent.
    if (rt::begins_above_blank(vde)) {
      ++vaunr;
      write_row(t, vde);
    }
  }

  // One sweep over core from its first row, each row split into de, id
  // and wc in turn.
  void sweep() {
    rt.select(kAreaCore);
    rt.use("core");
    rt::Table& core = rt.cur();
    const int nr = core.field_index("nr");
    const Target targets[] = {target(kKeywords, rt.area(kAreaDe), core),
                              target(kKeywordsPlus, rt.area(kAreaId), core),
                              target(kCategories, rt.area(kAreaItems), core)};
    while (!core.eof()) {
      for (const Target& t : targets) split_row(t, core.raw(nr), core.raw(t.source));
      core.skip();
    }
  }
};

// de and id have au's layout, item field name included.
void create_like_au(rt::Runtime& rt, const std::string& name) {
  rt.select(kAreaItems);
  rt.use("au");
  rt::ferase(name + ".dbf");
  rt.copy_structure(name);
}

// wc: au's layout written out as a structure table and changed in place;
// temp.dbf keeps those rows on disk.
void create_categories(rt::Runtime& rt) {
  rt.select(kAreaItems);
  rt.use("au");
  rt::ferase("temp.dbf");
  rt.copy_structure_extended("temp");
  rt.use("temp");
  rt::Table& temp = rt.cur();
  temp.go_to(2);
  temp.put("field_name", "WC");
  temp.put("field_len", double(kCategoryWidth));
  temp.skip();
  temp.put("field_name", "WCNR");
  rt.create_from("wc", "temp");
}

}  // namespace

void keyword_split(rt::Runtime& rt) {
  create_like_au(rt, "de");
  create_like_au(rt, "id");
  create_categories(rt);  // leaves wc open in area 1
  for (auto [area, name] : {std::pair{kAreaDe, "de"}, std::pair{kAreaId, "id"}}) {
    rt.select(area);
    rt.use(name);
  }

  KeywordSplit step(rt);
  step.sweep();

  rt.area(kAreaDe).close();
  rt.area(kAreaId).close();
}

}  // namespace conv
