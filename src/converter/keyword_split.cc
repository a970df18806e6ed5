// Keyword split: core's `de`, `id` and `wc` texts hold items separated by
// semicolons; each item becomes a row of de, id or wc with the record key
// and its position within the record.
#include <string>
#include <string_view>

#include "converter/passes.h"
#include "runtime/lowfile.h"
#include "runtime/text.h"

namespace conv {
namespace {

// The table being filled stands in area 1 (where au and the structure
// table stand briefly before it); core is read in kAreaCore.
constexpr int kAreaItems = 1;
constexpr int kKeyWidth = 8;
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

// The step's working values, kept across its three passes.
struct KeywordSplit {
  explicit KeywordSplit(rt::Runtime& r) : rt(r) {}
  rt::Runtime& rt;
  std::string vnr;   // the current core row's key
  std::string vde;   // the part of the text not yet split
  std::string vde1;  // the item just taken off
  long vaunr = 0;    // the last item's number in this row

  // The item table's fields, found once per pass.
  struct Columns {
    int nr, item, number;
  };

  void write_row(const Split& split, const Columns& c, std::string_view item) {
    rt.select(kAreaItems);
    rt::Table& items = rt.cur();
    items.append();
    items.put_text(c.nr, first(vnr, kKeyWidth));
    items.put_text(c.item, first(item, split.width));
    items.put_number(c.number, double(vaunr));
    rt.select(kAreaCore);
  }

  // t is the field as stored, blank-filled to its width. The character
  // after each ";" is taken off with it, whatever it is.
  void split_row(const Split& split, const Columns& c, std::string_view key, std::string_view t) {
    vnr = key;
    vde = t;
    vaunr = 0;
    if (!rt::begins_above_blank(t)) return;
    if (rt::at(";", t) == 0) {
      vaunr = 1;
      vde.assign(rt::trim_view(t));
      write_row(split, c, vde);
      return;
    }
    while (long p = rt::at(";", vde)) {
      ++vaunr;
      vde1.assign(vde, 0, size_t(p - 1));
      vde.erase(0, size_t(p + 1));  // from position p + 2 on, or nothing
      write_row(split, c, vde1);
    }
    // Only the rest after the last separator is dropped when it is absent.
    if (rt::begins_above_blank(vde)) {
      ++vaunr;
      write_row(split, c, vde);
    }
  }

  // One pass over core, from its first row; the item table stands in
  // kAreaItems.
  void pass(const Split& split) {
    rt::Table& items = rt.area(kAreaItems);
    const Columns c{items.field_index("nr"), items.field_index(split.item), items.field_index(split.number)};
    rt.select(kAreaCore);
    rt.use("core");
    rt::Table& core = rt.cur();
    const int nr = core.field_index("nr");
    const int source = core.field_index(split.source);
    while (!core.eof()) {
      split_row(split, c, core.raw(nr), core.raw(source));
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
  rt.use(name);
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
  KeywordSplit step(rt);
  create_like_au(rt, "de");
  step.pass(kKeywords);

  create_like_au(rt, "id");
  step.pass(kKeywordsPlus);

  create_categories(rt);
  step.pass(kCategories);
}

}  // namespace conv
