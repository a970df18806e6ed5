// Batch step: batch.txt, one citation line per core row in table order,
// six fields each ended by "|": journal, year, volume, first page, first
// author and record key. The first author comes from one seek per record in
// an index of au on the record key.
#include <string>

#include "categories/sc09_steps.h"
#include "runtime/text.h"

namespace categories {
namespace {

struct CoreFields {
  explicit CoreFields(const rt::Table& core)
      : nr(core.field_index("nr")),
        so(core.field_index("so")),
        j9(core.field_index("j9")),
        py(core.field_index("py")),
        vl(core.field_index("vl")),
        bp(core.field_index("bp")) {}
  int nr, so, j9, py, vl, bp;
};

// The six fields of the current core row. Only trailing blanks go; a "|"
// inside a value stays as it is.
std::string citation(const rt::Table& core, const CoreFields& f, const Sc09Values& v) {
  std::string line = rt::trim(rt::lower(v.vso));
  for (int field : {f.py, f.vl, f.bp}) {
    line += '|';
    line += rt::trim_view(core.raw(field));
  }
  line += '|';
  line += rt::trim(rt::lower(v.vau));
  line += '|';
  line += rt::trim_view(v.vnr);
  line += '|';
  return line;
}

}  // namespace

void batch_file(rt::Runtime& rt, Sc09Values& v) {
  rt.clear_work_state();
  v = {};

  rt.select(kAreaAu);
  rt.use("au");
  rt::Table& au = rt.cur();
  au.create_index("nr", "nr");
  const int au_nr = au.field_index("nr");
  const int au_au = au.field_index("au");

  rt::Channel& alternate = rt.channels().alternate;
  alternate.set_file("batch.txt");
  alternate.set_on(true);

  rt.select(kAreaCore);
  rt.use("core");
  rt::Table& core = rt.cur();
  const CoreFields f(core);
  while (!core.eof()) {
    v.vnr = core.raw(f.nr);
    rt.select(kAreaAu);
    au.seek(v.vnr);
    // A failed seek stands past the last row, where nr reads blank.
    v.vau = rt::exact_equal(au.raw(au_nr), v.vnr) ? std::string(au.raw(au_au)) : std::string();
    v.vau = rt::strtran(v.vau, ",", "");

    rt.select(kAreaCore);
    v.vso = rt::trim(core.raw(f.so));
    if (rt::at("&", v.vso) > 0) v.vso = rt::trim(core.raw(f.j9));
    rt.qout(citation(core, f, v));
    core.skip();
  }

  alternate.set_on(false);
  alternate.set_file("");
  rt.clear_work_state();
  v = {};
}

}  // namespace categories
