// The procedures of the conversion, in the order the entry procedure runs
// them. Each takes the runtime's working state; none takes other arguments
// but the halves of a step that run apart, which take what one hands the
// other.
#pragma once

#include <string_view>

#include "runtime/runtime.h"
#include "runtime/text.h"

namespace conv {

// The record key field `nr` of core and of every table of a record's rows.
constexpr int kKeyWidth = 8;

// The order in which the record pass numbers its keys ("n9" before "n10"):
// by length, then byte by byte, trailing blanks left out.
inline bool key_before(std::string_view a, std::string_view b) {
  a = rt::trim_view(a);
  b = rt::trim_view(b);
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// Work areas the passes use.
constexpr int kAreaData = 1;
constexpr int kAreaCore = 2;
constexpr int kAreaAu = 3;
constexpr int kAreaAf = 4;
constexpr int kAreaEm = 5;

// Selects the area, opens name there and empties it (every row flagged,
// then the pack), as a step does with a table it fills afresh.
inline rt::Table& open_emptied(rt::Runtime& rt, int area, const char* name) {
  rt.select(area);
  rt.use(name);
  rt.cur().zap();
  return rt.cur();
}

// A pass over the line table begins: the work state and the screen
// cleared, data open in kAreaData and core in kAreaCore.
inline void open_data_and_core(rt::Runtime& rt) {
  rt.clear_work_state();
  rt.clear_screen();
  rt.select(kAreaData);
  rt.use("data");
  rt.select(kAreaCore);
  rt.use("core");
}

int tagconv(rt::Runtime& rt);        // the entry procedure; returns the exit code
void convert(rt::Runtime& rt);       // its conversion steps, in their fixed order
void normalise_input(rt::Runtime& rt);  // data.txt -> data2.txt
void generate(rt::Runtime& rt);         // the empty output tables
bool generate_replaces_files();         // whether a file generate replaces is there
void load_line_table(rt::Runtime& rt);  // data2.txt -> data.dbf
void record_pass(rt::Runtime& rt);      // one core row per record
void field_pass(rt::Runtime& rt);       // joined texts, abstract memo, au/af/em: the two below in turn
void fill_fields(rt::Runtime& rt);      // its sweep; leaves its tables open
// The same, each row's abstract handed over as the row is left (when feed
// is given); and the sweep in two halves that may run side by side, each
// skipping the other's tags: core's joined texts and memo; the au, af and
// em rows.
class AbstractFeed;
void fill_fields(rt::Runtime& rt, AbstractFeed* feed);
void fill_core_fields(rt::Runtime& rt, AbstractFeed* feed);
void fill_author_tables(rt::Runtime& rt);
void index_full_names(rt::Runtime& rt); // af (open in its area) indexed on au into au.idx; all closed
void address_pass(rt::Runtime& rt);     // cs with countries, csau through csau()
// The address pass in two halves, for the run to start its walk before the
// field pass has filled af and au: the walk (cs, nr.idx) keeps csau's calls,
// the linking (csau, au8.idx, au9.idx) makes them once the walk has ended.
class AuthorLinks;
void write_addresses(rt::Runtime& rt, AuthorLinks& kept);
void link_authors(rt::Runtime& rt, AuthorLinks& kept);
void reference_pass(rt::Runtime& rt);   // cr
void keyword_split(rt::Runtime& rt);    // de, id, wc
void abstract_export(rt::Runtime& rt);  // abstract.txt, text<K>.txt: the two below in turn
void export_abstract_lines(rt::Runtime& rt);  // temp.txt, abstract.txt
void export_abstract_lines(rt::Runtime& rt, AbstractFeed& feed);  // the same, begun from the field pass's rows
void export_abstract_files(rt::Runtime& rt);  // text<K>.txt
void export_abstract_files(rt::Runtime& rt, AbstractFeed& feed);  // the same, begun from the field pass's rows

}  // namespace conv
