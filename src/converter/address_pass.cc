#include "converter/passes.h"

namespace conv {

void address_pass(rt::Runtime& rt) { rt.clear_work_state(); }

}  // namespace conv
