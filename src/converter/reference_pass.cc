#include "converter/passes.h"

namespace conv {

void reference_pass(rt::Runtime& rt) { rt.clear_work_state(); }

}  // namespace conv
