#include "categories/sc09.h"

namespace categories {

void sc09(rt::Runtime& rt) { rt.clear_work_state(); }

}  // namespace categories
