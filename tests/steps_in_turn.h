// The conversion's steps called one after another, on one thread, in the
// order the program gives them their turns: what the conversion with steps
// side by side must leave, file for file and byte for byte.
#pragma once

#include "categories/sc09.h"
#include "converter/passes.h"
#include "runtime/runtime.h"

namespace testing_util {

inline void convert_in_turn(rt::Runtime& rt) {
  conv::normalise_input(rt);
  conv::generate(rt);
  conv::load_line_table(rt);
  conv::record_pass(rt);
  conv::field_pass(rt);
  conv::address_pass(rt);
  conv::reference_pass(rt);
  conv::keyword_split(rt);
  conv::abstract_export(rt);
  rt.clear_work_state();
  categories::sc09(rt);
}

}  // namespace testing_util
