#include "categories/sc09.h"

#include "categories/sc09_steps.h"

namespace categories {

void sc09(rt::Runtime& rt) {
  Sc09Values values;
  category_count(rt, values);
  batch_file(rt, values);
}

}  // namespace categories
