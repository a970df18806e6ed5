// Address pass: every C1 address and the RP reprint address of a record
// become cs rows; the authors of an address's bracketed list are linked to
// it through csau. Countries are then taken from the addresses, and a
// reprint row that repeats an address of its record is removed.
#include "converter/address_pass.h"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "converter/author_links.h"
#include "converter/csau.h"
#include "converter/line_table.h"
#include "converter/passes.h"
#include "runtime/text.h"

namespace conv {
namespace {

constexpr int kAddressWidth = 254;
constexpr int kCountryWidth = 80;
constexpr double kReprintNumber = 999;
constexpr std::string_view kAddressTag = "C1 ";
constexpr std::string_view kReprintTag = "RP ";
constexpr uint32_t kAddressCode = tag_code(kAddressTag);
constexpr uint32_t kReprintCode = tag_code(kReprintTag);

// The part after the last comma; all of the text when it holds none.
std::string_view after_last_comma(std::string_view s) {
  size_t c = rt::last_of_byte(s, ',');
  return c == std::string_view::npos ? s : s.substr(c + 1);
}

bool contains(std::string_view s, std::string_view part) {
  return !part.empty() && s.find(part) != std::string_view::npos;
}

// contains() on a stored field: a match reaching into the blanks that fill
// the field lies within the text and one part's length of them (a part of
// blanks alone matches right after the text), so the rest is not searched.
bool field_contains(std::string_view field, std::string_view part) {
  return contains(field.substr(0, rt::trim_view(field).size() + part.size()), part);
}

bool ends_with_dot(std::string_view s) { return !s.empty() && s.back() == '.'; }

// What an address row's reprint must contain to repeat it: the address's
// second-last comma part with its leading blank; the whole first part with
// one comma; nothing (no reprint repeats it) without a comma.
std::string_view comparison_part(std::string_view stored) {
  size_t comma = rt::last_of_byte(stored, ',');
  return comma != std::string_view::npos ? after_last_comma(stored.substr(0, comma)) : std::string_view();
}

// af with au8 over its names, au with au9 over them in capitals: the two
// builds go side by side.
void open_author_indexes(rt::Runtime& rt, AddressState& s) {
  rt.select(address_area::kAf);
  rt.use("af");
  rt.select(address_area::kAu);
  rt.use("au");
  rt::Table::create_indexes({
      {&rt.area(address_area::kAf), "au8", "au", note_author_rows(rt, s, address_area::kAf)},
      {&rt.area(address_area::kAu), "au9", "upper(au)", note_author_rows(rt, s, address_area::kAu)},
  });
}

// An address row as a later reprint row of its record is held against it.
struct RepeatedBy {
  std::string vcs;
  std::string vcountry;
};

// The address rows of one stretch so far; their texts keep their room
// from one stretch to the next.
class AddressesBefore {
 public:
  void clear() { count_ = 0; }
  void add(std::string_view vcs, std::string_view vcountry) {
    if (count_ == rows_.size()) rows_.emplace_back();
    rows_[count_].vcs.assign(vcs);
    rows_[count_].vcountry.assign(vcountry);
    ++count_;
  }
  std::span<const RepeatedBy> rows() const { return {rows_.data(), count_}; }

 private:
  std::vector<RepeatedBy> rows_;
  size_t count_ = 0;
};

struct CsFields {
  explicit CsFields(const rt::Table& cs)
      : nr(cs.field_index("nr")), cs(cs.field_index("cs")), csnr(cs.field_index("csnr")),
        country(cs.field_index("country")) {}
  int nr, cs, csnr, country;
};

// The current row of cs: an address row joins before, and repeats nothing;
// a reprint row repeats each of them whose comparison part it contains,
// with the same country. Returns how many it repeats.
int repeats(const rt::Table& cs, const CsFields& f, AddressesBefore& before) {
  if (cs.number(f.csnr) != kReprintNumber) {
    before.add(comparison_part(cs.raw(f.cs)), rt::trim_view(cs.raw(f.country)));
    return 0;
  }
  int count = 0;
  for (const RepeatedBy& a : before.rows()) {
    if (field_contains(cs.raw(f.cs), a.vcs) && rt::trim_view(cs.raw(f.country)) == a.vcountry) ++count;
  }
  return count;
}

struct AddressPass {
  rt::Runtime& rt;
  rt::Table& data;
  rt::Table& core;
  rt::Table& cs;
  AddressState s;
  AuthorLinks* kept = nullptr;  // where csau's calls wait for af and au; none: csau at once
  RepeatMarks marks{cs};
  const CsFields f = CsFields(cs);

  std::string_view fieldn() const { return data.raw(kFieldFieldn); }

  // The current line read whole across the normaliser's splits, without its
  // trailing blanks; the table stays on its last piece.
  std::string line_text() { return rt::trim(whole_line(data)); }

  void scan() {
    while (!data.eof()) {
      if (fieldn() == kRecordStart) {
        core.skip();
        s.vnr = core.raw(core.field_index("nr"));
        data.skip();
      } else if (fieldn() == kAddressTag) {
        address_block();
      } else if (fieldn() == kReprintTag) {
        reprint();
      } else {
        skip_to_tag(data, [](uint32_t code) {
          return code == kRecordStartCode || code == kAddressCode || code == kReprintCode;
        });
      }
    }
  }

  // The C1 line and each continuation line after it, each read whole: one
  // address each, numbered from 1.
  void address_block() {
    s.n = 1;
    build_address();
    append_row(rt::ltrim(s.datav), double(s.n));
    data.skip();
    while (fieldn() == kContinuation && !data.eof()) {
      ++s.n;
      build_address();
      append_row(rt::ltrim(s.datav), double(s.n));
      data.skip();
    }
  }

  // The address text with its bracketed author list taken off; a list that
  // names more than one author is linked first.
  void build_address() {
    s.datav = line_text();
    if (!contains(s.datav, "[")) return;
    long close = rt::at("]", s.datav);
    s.vcsau = close > 0 ? rt::substr(s.datav, 1, close - 1) : std::string();
    if (contains(s.vcsau, ";")) link();
    if (close > 0) s.datav = rt::substr(s.datav, close + 1);
    s.datav = rt::ltrim(rt::trim(s.datav));
  }

  void link() {
    if (kept != nullptr) {
      kept->add(s);
    } else {
      csau(rt, s);
    }
  }

  void append_row(std::string_view text, double number) {
    rt.select(address_area::kCs);
    cs.append();
    cs.put_text(f.cs, rt::substr(text, 1, kAddressWidth));
    cs.put_number(f.csnr, number);
    cs.put_text(f.nr, s.vnr);
    derive_country();
    marks.appended(cs);
    rt.select(address_area::kData);
  }

  // The RP line and its continuation lines joined with one blank, the
  // reprint author's part cut off, a repeated country dropped.
  void reprint() {
    s.datav = line_text();
    data.skip();
    while (fieldn().substr(0, 2) == "  " && !data.eof()) {
      s.datav += ' ';
      s.datav += line_text();
      data.skip();
    }
    s.datav = rt::strtran(s.datav, kSplitMarker, "");
    if (long paren = rt::at(")", s.datav)) s.datav = rt::substr(s.datav, paren + 3);
    drop_repeated_country();
    if (rt::begins_above_blank(s.datav)) append_row(s.datav, kReprintNumber);
  }

  // "..., Japan, Japan" keeps one "Japan". Without a comma the preceding
  // part is the country itself, so the text loses nothing but gains a
  // leading blank, which keeps it from being written.
  void drop_repeated_country() {
    long comma = rt::rat(",", s.datav);
    s.vcountry = rt::ltrim(after_last_comma(s.datav));
    long len = long(s.vcountry.size());
    long start = comma > 0 ? comma - len : long(s.datav.size()) - len + 1;
    if (start < 1) return;  // fewer characters stand before the comma
    s.vcountry2 = s.datav.substr(size_t(start - 1), size_t(len));
    if (s.vcountry2 != s.vcountry || contains(rt::upper(s.vcountry), "LUXEMB")) return;
    s.datav = rt::trim(rt::substr(s.datav, 1, start - 1)) + " " + s.vcountry;
  }

  // The row's country from its last comma part; a final dot comes off the
  // country and the address; a "USA" or a state and zip code reads "USA".
  void derive_country() {
    const int csf = f.cs;
    const int country = f.country;
    // Views of the row where it can: this runs for every row appended.
    std::string_view tail = after_last_comma(cs.raw(csf));
    tail.remove_prefix(std::min(tail.size(), tail.find_first_not_of(' ')));
    char first[kCountryWidth];
    const size_t n = std::min(tail.size(), size_t(kCountryWidth));
    std::copy_n(tail.data(), n, first);
    cs.put_text(country, std::string_view(first, n));
    std::string_view vcountry = rt::trim_view(cs.raw(country));
    if (ends_with_dot(vcountry)) cs.put_text(country, std::string(vcountry.substr(0, vcountry.size() - 1)));
    std::string_view vcs = rt::trim_view(cs.raw(csf));
    if (ends_with_dot(vcs)) cs.put_text(csf, std::string(vcs.substr(0, vcs.size() - 1)));
    if (contains(cs.raw(country), "USA")) cs.put_text(country, "USA");
    std::string_view stored = cs.raw(country);
    if (stored.size() >= 3 && stored[2] == ' ' && rt::val(rt::substr(stored, 4, 5)) > 0) {
      cs.put_text(country, "USA");
    }
  }
};

// Each address row is compared with the rows that follow it within its
// record in nr order; a reprint row there with the address's comparison
// part in it and the same country is marked, once for each such address.
void mark_in_nr_order(rt::Table& cs, AddressState& s) {
  const int nr = cs.field_index("nr");
  const int csf = cs.field_index("cs");
  const int csnr = cs.field_index("csnr");
  const int country = cs.field_index("country");
  while (!cs.eof()) {
    if (cs.number(csnr) == kReprintNumber) {
      cs.skip();
      continue;
    }
    s.vnr = cs.raw(nr);
    s.vcs = comparison_part(cs.raw(csf));
    s.vcountry = rt::trim(cs.raw(country));
    cs.skip();
    s.vrecno = cs.recno();
    while (cs.raw(nr) == s.vnr && !cs.eof()) {
      if (cs.number(csnr) == kReprintNumber && field_contains(cs.raw(csf), s.vcs) &&
          rt::trim_view(cs.raw(country)) == s.vcountry) {
        cs.mark_deleted();
      }
      cs.skip();
    }
    cs.go_to(s.vrecno);
  }
}

// The same marks in file order, where each key's rows stand together: a
// reprint row against the address rows of its key read before it. Each
// mark is a write of its own, as in the walk.
void mark_in_file_order(rt::Table& cs) {
  const CsFields f(cs);
  AddressesBefore before;
  std::string key;
  cs.for_each([&](rt::Table& t) {
    if (t.raw(f.nr) != key) {
      key = t.raw(f.nr);
      before.clear();
    }
    for (int n = repeats(t, f, before); n > 0; --n) t.mark_deleted();
  });
}

}  // namespace

struct RepeatMarks::Stretch {
  explicit Stretch(const rt::Table& cs) : f(cs) {}
  CsFields f;
  std::string key;               // of the last row appended
  AddressesBefore before;  // its stretch's address rows so far
};

RepeatMarks::RepeatMarks(const rt::Table& cs) : stretch_(std::make_unique<Stretch>(cs)) {}
RepeatMarks::~RepeatMarks() = default;

void RepeatMarks::appended(rt::Table& cs) {
  Stretch& st = *stretch_;
  std::string_view key = cs.raw(st.f.nr);
  if (key != st.key) {
    if (!st.key.empty() && !key_before(st.key, key)) keys_in_stretches_ = false;
    st.key = key;
    st.before.clear();
  }
  // The pack would remove it: it need not reach the file at all.
  if (repeats(cs, st.f, st.before) > 0) cs.drop_last_append();
}

// The rows taken back as they came are a part of those the walk in nr
// order marks (a reprint's stretch holds rows of its key before it in row
// order), so the walk adds to them when a key's rows do not stand
// together; the pack then sets the write counter afresh either way.
void drop_marked_reprints(rt::Table& cs, AddressState& s, const RepeatMarks& marks) {
  if (marks.keys_in_stretches()) {
    cs.pack();
    cs.create_index("nr", "nr");
  } else {
    drop_repeated_reprints(cs, s, false);
  }
}

void drop_repeated_reprints(rt::Table& cs, AddressState& s, bool keys_in_stretches) {
  cs.create_index("nr", "nr");
  if (keys_in_stretches) {
    mark_in_file_order(cs);
  } else {
    mark_in_nr_order(cs, s);
  }
  cs.pack();
}

namespace {

// The walk over the line table with data, core and cs open, then the
// de-duplication; every table closed at the end.
void walk(rt::Runtime& rt, AddressState s, AuthorLinks* kept) {
  rt.select(address_area::kData);
  rt::Table& data = rt.cur();
  go_to_first_record(data);
  rt::Table& core = rt.area(address_area::kCore);
  AddressPass pass{rt, data, core, rt.area(address_area::kCs), std::move(s), kept};
  pass.s.vnr = core.raw(core.field_index("nr"));
  pass.scan();

  rt.select(address_area::kCs);
  drop_marked_reprints(pass.cs, pass.s, pass.marks);
  rt.clear_globals();
  rt.close_all();
}

}  // namespace

void address_pass(rt::Runtime& rt) {
  open_data_and_core(rt);
  open_emptied(rt, address_area::kCs, "cs");
  open_emptied(rt, address_area::kCsau, "csau");
  AddressState s;
  open_author_indexes(rt, s);
  walk(rt, std::move(s), nullptr);
}

void write_addresses(rt::Runtime& rt, AuthorLinks& kept) {
  struct Ended {
    AuthorLinks& kept;
    bool whole = false;
    ~Ended() { kept.finish(whole); }
  } ended{kept};
  open_data_and_core(rt);
  open_emptied(rt, address_area::kCs, "cs");
  walk(rt, AddressState{}, &kept);
  ended.whole = true;
}

void link_authors(rt::Runtime& rt, AuthorLinks& kept) {
  if (!kept.wait()) return;
  open_emptied(rt, address_area::kCsau, "csau");
  AddressState s;
  open_author_indexes(rt, s);
  kept.replay(s, [&] { csau(rt, s); });
  rt.clear_globals();
  rt.close_all();
}

}  // namespace conv
