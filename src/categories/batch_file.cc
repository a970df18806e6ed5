// Batch step: batch.txt, one citation line per core row in table order,
// six fields each ended by "|": journal, year, volume, first page, first
// author and record key. The first author comes from one seek per record in
// an index of au on the record key.
#include <string>
#include <string_view>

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

// Appends text without its trailing blanks, lower case (A-Z only, as
// rt::lower).
void append_lower_trimmed(std::string& line, std::string_view text) {
  for (char c : rt::trim_view(text)) line += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// The six fields of the current core row into line. Only trailing blanks
// go; a "|" inside a value stays as it is.
void citation(std::string& line, const rt::Table& core, const CoreFields& f, const Sc09Values& v) {
  line.clear();
  append_lower_trimmed(line, v.vso);
  for (int field : {f.py, f.vl, f.bp}) {
    line += '|';
    line += rt::trim_view(core.raw(field));
  }
  line += '|';
  append_lower_trimmed(line, v.vau);
  line += '|';
  line += rt::trim_view(v.vnr);
  line += '|';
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
  std::string line;
  while (!core.eof()) {
    v.vnr = core.raw(f.nr);
    rt.select(kAreaAu);
    au.seek(v.vnr);
    // A failed seek stands past the last row, where nr reads blank.
    v.vau.clear();
    if (rt::exact_equal(au.raw(au_nr), v.vnr)) v.vau = au.raw(au_au);
    std::erase(v.vau, ',');

    rt.select(kAreaCore);
    v.vso = rt::trim_view(core.raw(f.so));
    if (v.vso.find('&') != std::string::npos) v.vso = rt::trim_view(core.raw(f.j9));
    citation(line, core, f, v);
    rt.qout(line);
    core.skip();
  }

  alternate.set_on(false);
  alternate.set_file("");
  rt.clear_work_state();
  v = {};
}

}  // namespace categories
