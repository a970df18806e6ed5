// sc09: the last step of a run. Counts the wc rows under the subject-category
// headings into wc10.dbf and wc10.vec, then writes the batch citation file
// batch.txt from core and au. Works through the runtime alone.
#pragma once

#include "runtime/runtime.h"

namespace categories {

void sc09(rt::Runtime& rt);  // the two below in turn
void count_categories(rt::Runtime& rt);  // wc10.dbf, wc10.vec
void write_batch_file(rt::Runtime& rt);  // batch.txt (and nr.idx over au)

}  // namespace categories
