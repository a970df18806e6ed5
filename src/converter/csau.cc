// Author-address linking. Each name of the list is sought by its full form
// in af; only when no af entry begins with it, by its short form (surname,
// ", " and two letters, in capitals) in au. A link is written for every row
// of the current record that carries the sought name.
#include "converter/csau.h"

#include <string>
#include <string_view>

#include "runtime/text.h"

namespace conv {
namespace {

// The short form of a name: up to and including the two characters after
// its first ", ", in capitals; a name without ", " gives three characters.
std::string short_name(std::string_view name) {
  std::string t = rt::upper(rt::trim(name));
  long p = rt::at(", ", t);
  return rt::substr(t, 1, p > 0 ? p + 3 : 3);
}

// Whether the scanned row still carries the sought name. The au rows are
// ordered by their names in capitals and are compared the same way; af rows
// are compared as stored.
bool same_name(const rt::Table& t, int au, bool in_capitals, std::string_view vau) {
  std::string_view stored = rt::trim_view(t.raw(au));
  std::string_view sought = rt::trim_view(vau);
  if (!in_capitals) return stored == sought;
  return rt::upper(stored) == sought;
}

}  // namespace

void csau(rt::Runtime& rt, AddressState& s) {
  rt.select(address_area::kCsau);
  rt.use("csau");
  rt::Table& links = rt.cur();

  s.vcsau = rt::substr(s.vcsau, 2) + ";";
  while (long semi = rt::at(";", s.vcsau)) {
    std::string name = rt::ltrim(rt::substr(s.vcsau, 1, semi - 1));
    s.vcsau = rt::substr(s.vcsau, semi + 1);
    s.vau = name;

    int area = address_area::kAf;
    rt.select(area);
    rt.cur().seek(s.vau);
    if (!rt.cur().found()) {
      s.vau = short_name(name);
      area = address_area::kAu;
      rt.select(area);
      rt.cur().seek(s.vau);
    }

    rt::Table& t = rt.cur();
    const int nr = t.field_index("nr");
    const int au = t.field_index("au");
    const int aunr = t.field_index("aunr");
    const bool in_capitals = area == address_area::kAu;
    std::string_view vnr = rt::trim_view(s.vnr);
    while (!t.eof() && same_name(t, au, in_capitals, s.vau)) {
      if (rt::trim_view(t.raw(nr)) == vnr) {
        s.vaunr = t.number(aunr);
        rt.select(address_area::kCsau);
        links.append();
        links.put("csnr", double(s.n));
        links.put("afnr", s.vaunr);
        links.put("nr", s.vnr);
      }
      rt.select(area);
      t.skip();
    }
  }
  rt.select(address_area::kCs);
}

}  // namespace conv
