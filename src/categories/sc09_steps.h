// The two steps of sc09 and what they share: the work areas they use and the
// working values. sc09 runs the count step, then the batch step; the batch
// step begins and ends by clearing the work state.
#pragma once

#include <string>

#include "runtime/runtime.h"
#include "runtime/table.h"

namespace categories {

// Count step: the structure table and then wc10 in one area, wc in another.
constexpr int kAreaWc10 = 1;
constexpr int kAreaWc = 2;
// Batch step: the same two areas, now holding core and au.
constexpr int kAreaCore = 1;
constexpr int kAreaAu = 2;

// The largest count that wc10's six-digit `number` holds.
constexpr double kMaxCount = 999999;

struct Sc09Values {
  std::string vwc;  // the current wc text, right-trimmed and upper case
  std::string vnr;  // the current record key, all 8 characters as stored
  std::string vau;  // the record's first author, commas removed
  std::string vso;  // the journal before lower-casing
};

// wc10.dbf with one row per subject-category heading, the wc rows counted
// under them, and wc10.vec. Leaves wc10 and wc open and the alternate file
// closed.
void category_count(rt::Runtime& rt, Sc09Values& v);

// batch.txt from core and au. Clears the work state before and after.
void batch_file(rt::Runtime& rt, Sc09Values& v);

// Adds one to `number` of the wc10 row that stands current. A count that
// would need a seventh digit raises the runtime's overflow report once per
// heading (capped remembers it) and then stays at kMaxCount, so that a
// heading past the field's width shows the largest count it can hold
// instead of starting again from one.
void add_one(rt::Table& wc10, bool& capped);

}  // namespace categories
