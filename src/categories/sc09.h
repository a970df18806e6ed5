// sc09: the last step of a run. Counts the wc rows under the subject-category
// headings into wc10.dbf and wc10.vec, then writes the batch citation file
// batch.txt from core and au. Works through the runtime alone.
#pragma once

#include "runtime/runtime.h"

namespace categories {

void sc09(rt::Runtime& rt);

}  // namespace categories
