// Author-address linking: the authors of one address's bracketed author
// list, looked up in af by full name or in au by short name, each linked to
// the address by a csau row.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "converter/passes.h"
#include "runtime/index.h"
#include "runtime/runtime.h"

namespace conv {

struct AuthorRows;  // where each record's af and au rows stand (csau.cc)

// The address pass's working values. csau reads `vcsau`, `vnr` and `n`,
// consumes `vcsau` and sets `vau` and `vaunr`; it leaves the rest alone.
struct AddressState {
  std::string datav;   // the address or reprint text being built
  std::string vcsau;   // the author list: "[" and the names, ";" between
  std::string vnr;     // the current record key; later the compared row's key
  long n = 0;          // the address number within the record
  std::string vcountry;
  std::string vcountry2;
  std::string vcs;
  uint32_t vrecno = 0;  // the row to return to in the de-duplication
  std::string vau;      // the name last sought
  double vaunr = 0;     // the author number of the last link written
  // Not a working value: csau's map of af and au, made at its first call
  // (neither table changes during the pass).
  std::shared_ptr<AuthorRows> author_rows;
};

// Work areas of the address pass, in which csau finds its tables.
namespace address_area {
constexpr int kData = kAreaData;
constexpr int kCore = kAreaCore;
constexpr int kCsau = 3;
constexpr int kCs = 5;
constexpr int kAf = 8;  // ordered by au8 on au
constexpr int kAu = 9;  // ordered by au9 on upper(au)
}  // namespace address_area

// What csau needs to know of af or au (where each record's rows stand),
// noted from the rows as the build of the table's index reads them: give
// it to create_index of the table open in area (af or au). A table whose
// rows were not all seen that way is read at csau's first call.
rt::Index::RowVisitor note_author_rows(rt::Runtime& rt, AddressState& s, int area);

// Appends one csau row (record key, author number, address number) for each
// row of the current record that carries a listed name. REQUIRES: the tables
// above open, af and au with their indexes as their orders. Reopens csau in
// its area; leaves the cs area selected and `vcsau` empty.
void csau(rt::Runtime& rt, AddressState& state);

}  // namespace conv
