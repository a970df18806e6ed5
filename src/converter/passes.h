// The procedures of the conversion, in the order the entry procedure runs
// them. Each takes the runtime's working state; none takes other arguments.
#pragma once

#include "runtime/runtime.h"

namespace conv {

// The record key field `nr` of core and of every table of a record's rows.
constexpr int kKeyWidth = 8;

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

int tagconv(rt::Runtime& rt);        // the entry procedure; returns the exit code
void convert(rt::Runtime& rt);       // its conversion steps, in their fixed order
void normalise_input(rt::Runtime& rt);  // data.txt -> data2.txt
void generate(rt::Runtime& rt);         // the empty output tables
void load_line_table(rt::Runtime& rt);  // data2.txt -> data.dbf
void record_pass(rt::Runtime& rt);      // one core row per record
void field_pass(rt::Runtime& rt);       // joined texts, abstract memo, au/af/em
void address_pass(rt::Runtime& rt);     // cs with countries, csau through csau()
void reference_pass(rt::Runtime& rt);   // cr
void keyword_split(rt::Runtime& rt);    // de, id, wc
void abstract_export(rt::Runtime& rt);  // abstract.txt, text<K>.txt

}  // namespace conv
