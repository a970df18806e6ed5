// The address pass's de-duplication step, callable on its own so that its
// two ways of walking cs can be held against each other.
#pragma once

#include <memory>

#include "converter/csau.h"
#include "runtime/table.h"

namespace conv {

// Marks every reprint row of cs that repeats an address row of its record
// standing before it in nr order, then packs cs. The nr index is built
// first and becomes cs's order. REQUIRES: cs open, its countries derived.
// keys_in_stretches: the rows of each key stand together in file order, the
// keys in increasing stretches (as the scan appends them, one record after
// another); the nr order then meets each key's rows in file order, and one
// pass in file order makes the same marks as the walk in nr order.
void drop_repeated_reprints(rt::Table& cs, AddressState& s, bool keys_in_stretches);

// The same removals made while cs is written: appended(cs) after each row
// is appended (and its country derived) takes the row back when it is a
// reprint that repeats an address row of its key's stretch before it, and
// tells whether the keys come in increasing stretches.
class RepeatMarks {
 public:
  explicit RepeatMarks(const rt::Table& cs);
  ~RepeatMarks();
  void appended(rt::Table& cs);
  bool keys_in_stretches() const { return keys_in_stretches_; }

 private:
  struct Stretch;
  std::unique_ptr<Stretch> stretch_;
  bool keys_in_stretches_ = true;
};

// Ends what RepeatMarks began: the same cs.dbf and nr.idx as
// drop_repeated_reprints on all the rows appended.
void drop_marked_reprints(rt::Table& cs, AddressState& s, const RepeatMarks& marks);

}  // namespace conv
