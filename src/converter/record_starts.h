// How the passes find records in the line table.
#pragma once

#include <string_view>

#include "runtime/table.h"

namespace conv {

constexpr std::string_view kRecordStart = "PT ";

// The first record may start on a row whose tag column holds "PT" at
// columns 1-2 or 2-3; after it only "PT " starts a record.
inline bool first_record_start(std::string_view fieldn) {
  return fieldn.find("PT") != std::string_view::npos;
}

// From the top of the line table, stands on the row after the first record
// start, or at the end when there is none.
void go_to_first_record(rt::Table& data);

}  // namespace conv
