#include "categories/sc09.h"

#include "categories/sc09_steps.h"

namespace categories {

void sc09(rt::Runtime& rt) {
  count_categories(rt);
  write_batch_file(rt);
}

void count_categories(rt::Runtime& rt) {
  Sc09Values values;
  category_count(rt, values);
}

// The batch step starts from cleared working values.
void write_batch_file(rt::Runtime& rt) {
  Sc09Values values;
  batch_file(rt, values);
}

}  // namespace categories
