#include "converter/passes.h"

namespace conv {

void abstract_export(rt::Runtime& rt) { rt.clear_work_state(); }

}  // namespace conv
