#include "converter/passes.h"

namespace conv {

void keyword_split(rt::Runtime& rt) { rt.clear_work_state(); }

}  // namespace conv
