// The reference pass's journal clean-up, callable on its own so that doing it
// row by row as cr is written can be held against the sweep over cr.
#pragma once

#include "runtime/table.h"

namespace conv {

// Cuts the current row's journal at its first run of three blanks, keeping
// the run's first blank. A journal that finds the run only in the blanks that
// fill the field keeps its bytes. Returns whether the journal holds a run:
// the clean-up stores each such row back once, one write for the counter.
bool cut_journal_at_blank_run(rt::Table& cr, int journalcr);

}  // namespace conv
