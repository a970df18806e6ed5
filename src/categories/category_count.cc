// Count step: wc10.dbf, one row per subject-category heading in list order,
// each holding the number of wc rows counted under it, and the same counts
// as the vector file wc10.vec. A wc row counts for the first heading, in
// list order, that begins with its upper-cased text: one seek in the index
// on the headings finds it.
#include <array>
#include <string>

#include "categories/sc09_steps.h"
#include "categories/subject_categories.h"
#include "runtime/lowfile.h"
#include "runtime/text.h"

namespace categories {
namespace {

constexpr int kScWidth = 60;
constexpr int kNumberWidth = 6;

// wc10 made from its layout written into the structure table temp.dbf,
// which stays on disk.
void make_wc10(rt::Runtime& rt) {
  rt.select(kAreaWc10);
  rt::ferase("temp.dbf");
  rt.create_structure_table("temp");
  rt::Table& temp = rt.cur();
  temp.append();
  temp.put("field_name", "sc");
  temp.put("field_len", double(kScWidth));
  temp.put("field_type", "c");
  temp.append();
  temp.put("field_name", "number");
  temp.put("field_len", double(kNumberWidth));
  temp.put("field_type", "n");
  rt::ferase("wc10.dbf");
  rt.create_from("wc10", "temp");
}

// All rows appended blank first, then the headings written from the top.
void write_headings(rt::Table& wc10) {
  for (size_t i = 0; i < kHeadingCount; ++i) wc10.append();
  const int sc = wc10.field_index("sc");
  wc10.go_top();
  wc10.put_text(sc, kSubjectCategories[0]);
  for (size_t i = 1; i < kHeadingCount; ++i) {
    wc10.skip();
    wc10.put_text(sc, kSubjectCategories[i]);
  }
}

void count_wc_rows(rt::Runtime& rt, Sc09Values& v) {
  rt::Table& wc10 = rt.area(kAreaWc10);
  rt.select(kAreaWc);
  rt.use("wc");
  rt::Table& wc = rt.cur();
  const int f_wc = wc.field_index("wc");
  // wc10 has exactly one row per heading, so its row numbers index this.
  std::array<bool, kHeadingCount> capped{};
  while (!wc.eof()) {
    v.vwc = rt::upper(rt::trim_view(wc.raw(f_wc)));
    rt.select(kAreaWc10);
    wc10.seek(v.vwc);
    if (wc10.found()) add_one(wc10, capped[wc10.recno() - 1]);
    rt.select(kAreaWc);
    wc.skip();
  }
}

// A line feed, "*Vertices 224", one line per row of wc10 in list order with
// its count ("0" for a blank one), and a final line feed.
void write_vector_file(rt::Runtime& rt) {
  rt.select(kAreaWc10);
  rt::Table& wc10 = rt.cur();
  wc10.clear_indexes();
  wc10.go_top();
  rt::Channel& alternate = rt.channels().alternate;
  alternate.set_file("wc10.vec");
  alternate.set_on(true);
  rt.qout("*Vertices 224");
  const int number = wc10.field_index("number");
  for (; !wc10.eof(); wc10.skip()) {
    rt.qout(rt::ltrim(rt::trim(rt::str(static_cast<long long>(wc10.number(number))))));
  }
  rt.qout("");
  alternate.set_on(false);
  alternate.set_file("");
}

}  // namespace

void add_one(rt::Table& wc10, bool& capped) {
  const double count = wc10.number("number") + 1;
  if (count <= kMaxCount) {
    wc10.put("number", count);
    return;
  }
  if (capped) return;
  capped = true;
  wc10.put("number", count);      // too wide: the runtime's overflow report
  wc10.put("number", kMaxCount);  // after Ignore, instead of the blank it left
}

void category_count(rt::Runtime& rt, Sc09Values& v) {
  make_wc10(rt);
  rt::Table& wc10 = rt.cur();
  write_headings(wc10);
  wc10.create_index("sc", "sc");
  wc10.go_top();
  count_wc_rows(rt, v);
  write_vector_file(rt);
}

}  // namespace categories
