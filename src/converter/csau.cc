// Author-address linking. Each name of the list is sought by its full form
// in af; only when no af entry begins with it, by its short form (surname,
// ", " and two letters, in capitals) in au. A link is written for every row
// of the current record that carries the sought name.
//
// A scan through the index from the seek links the entries that carry the
// sought name and belong to the current record, in row order, and only when
// the seek's first entry carries the name at all. Both are found here
// without walking the index, whose run of one common name holds rows of
// thousands of records: the record's own rows are read where they stand in
// the table, and the first entry is told by the few names that hold a byte
// below the blank. Entries are ordered by their keys, names filled with
// blanks, so an entry that begins with the sought text and still sorts
// before the sought name filled with blanks holds such a byte where the
// name's blanks go on. The index is searched only when no row of the record
// carries the name (whether any entry begins with it decides the short-name
// lookup) or when a table holds too many such names to keep.
#include "converter/csau.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/text.h"

namespace conv {
namespace {

// Names with a byte below the blank kept per table; past this many the
// index is searched instead.
constexpr size_t kMaxLowNames = 1024;

// The short form of a name: up to and including the two characters after
// its first ", ", in capitals; a name without ", " gives three characters.
std::string short_name(std::string_view name) {
  std::string t = rt::upper(rt::trim(name));
  long p = rt::at(", ", t);
  return rt::substr(t, 1, p > 0 ? p + 3 : 3);
}

bool has_byte_below_blank(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < ' '; });
}

// af or au as its index orders it: by the name key, `au` as stored (af) or
// in capitals (au), then by row.
//
// The field pass appends af and au record by record, in key order, and
// the address pass asks for the records in that order too: a cursor moving
// down the table then finds each record's rows, with nothing kept per
// record. A table whose keys do not come so is mapped run by run instead.
class NameTable {
 public:
  NameTable(const rt::Table& t, bool in_capitals);
  // Notes each row, in file order; then ready() once they all are.
  void add_row(std::string_view row);
  void ready(rt::Table& t);
  uint32_t rows() const { return rows_; }

  // The key of the entries that carry a sought text: the text without its
  // trailing blanks, filled with blanks to the key's width. Empty when the
  // text is wider: no entry carries it.
  std::string key_of(std::string_view sought) const {
    std::string key = rt::trim(sought);
    if (key.size() > key_width_) return {};
    key.resize(key_width_, ' ');
    return key;
  }

  // The rows of the record with key vnr whose name key is key, in row order.
  void rows_named(rt::Table& t, std::string_view vnr, std::string_view key, std::vector<uint32_t>& out);

  // Whether the first entry that begins with sought (over its length, at
  // most the key's width) carries key. REQUIRES: an entry carries key.
  bool first_entry_carries(rt::Table& t, std::string_view sought, std::string_view key) const;

  int aunr() const { return aunr_; }

 private:
  bool carries(std::string_view stored, std::string_view key) const {
    if (stored.size() != key.size()) return false;
    if (!in_capitals_) return stored == key;
    for (size_t i = 0; i < key.size(); ++i) {
      if (rt::upper_char(stored[i]) != key[i]) return false;
    }
    return true;
  }
  void take_record(rt::Table& t, std::string_view vnr);
  void take_row(rt::Table& t, uint32_t r);
  std::string_view run_nr(uint32_t run) const {
    return std::string_view(run_nr_).substr(size_t(run) * nr_width_, nr_width_);
  }

  bool in_capitals_;
  int nr_;
  int au_;
  int aunr_;
  size_t nr_width_ = 0;
  size_t key_width_ = 0;
  size_t nr_at_ = 0;  // field offsets in the row
  size_t au_at_ = 0;
  uint32_t rows_ = 0;
  std::set<std::string> low_;  // gathered row by row
  std::vector<std::string> low_names_;  // name keys with a byte below the blank, sorted
  bool low_names_complete_ = true;

  // Whether each row's key is its predecessor's or a later one.
  bool in_key_order_ = true;
  std::string last_row_nr_;
  // The cursor: the next row to look at, and the key sought last.
  uint32_t cursor_ = 1;
  std::string last_sought_;

  // Otherwise: a run is a stretch of rows with the same nr, found through
  // a hash of its nr (runs ordered by hash, then by row).
  std::string run_nr_;               // nr_width_ bytes per run
  std::vector<uint32_t> run_first_;  // the run's first row
  struct RunByHash {
    size_t hash;
    uint32_t run;
    bool operator<(const RunByHash& o) const { return hash != o.hash ? hash < o.hash : run < o.run; }
  };
  std::vector<RunByHash> runs_by_hash_;

  // The rows of the record sought last, with their name keys as the index
  // holds them (in capitals for au) and a hash of each: the names of one
  // address list, and the lists of one record, are sought in a row.
  bool has_last_ = false;
  std::string last_vnr_;
  std::vector<uint32_t> record_rows_;
  std::string record_keys_;  // key_width_ bytes per row
  std::vector<size_t> record_hashes_;
};

NameTable::NameTable(const rt::Table& t, bool in_capitals)
    : in_capitals_(in_capitals), nr_(t.field_index("nr")), au_(t.field_index("au")), aunr_(t.field_index("aunr")) {
  if (nr_ >= 0) {
    nr_width_ = size_t(t.fields()[size_t(nr_)].len);
    nr_at_ = size_t(t.field_offset(nr_));
  }
  if (au_ >= 0) {
    key_width_ = size_t(t.fields()[size_t(au_)].len);
    au_at_ = size_t(t.field_offset(au_));
  }
}

void NameTable::add_row(std::string_view row) {
  ++rows_;
  std::string_view nr = row.substr(nr_at_, nr_width_);
  if (in_key_order_ && rows_ > 1 && nr != last_row_nr_ && !key_before(last_row_nr_, nr)) in_key_order_ = false;
  last_row_nr_ = nr;
  std::string_view name = row.substr(au_at_, key_width_);
  // A byte below the blank stands before the trailing blanks.
  if (low_names_complete_ && has_byte_below_blank(rt::trim_view(name))) {
    low_.insert(in_capitals_ ? rt::upper(name) : std::string(name));
    if (low_.size() > kMaxLowNames) {
      low_names_complete_ = false;
      low_.clear();
    }
  }
}

void NameTable::ready(rt::Table& t) {
  low_names_.assign(low_.begin(), low_.end());
  low_.clear();
  if (in_key_order_) return;
  for (uint32_t r = 1; r <= rows_; ++r) {
    std::string_view nr = t.raw_at(r, nr_);
    if (run_first_.empty() || run_nr(uint32_t(run_first_.size() - 1)) != nr) {
      run_nr_.append(nr);
      run_first_.push_back(r);
    }
  }
  runs_by_hash_.resize(run_first_.size());
  for (uint32_t run = 0; run < run_first_.size(); ++run) {
    runs_by_hash_[run] = {std::hash<std::string_view>{}(run_nr(run)), run};
  }
  std::sort(runs_by_hash_.begin(), runs_by_hash_.end());
}

void NameTable::take_row(rt::Table& t, uint32_t r) {
  std::string_view stored = t.raw_at(r, au_);
  size_t at = record_keys_.size();
  record_keys_.append(stored);
  if (in_capitals_) {
    for (size_t i = at; i < record_keys_.size(); ++i) record_keys_[i] = rt::upper_char(record_keys_[i]);
  }
  record_rows_.push_back(r);
  record_hashes_.push_back(std::hash<std::string_view>{}(std::string_view(record_keys_).substr(at)));
}

void NameTable::take_record(rt::Table& t, std::string_view vnr) {
  has_last_ = true;
  last_vnr_ = vnr;
  record_rows_.clear();
  record_keys_.clear();
  record_hashes_.clear();
  std::string nr = rt::trim(vnr);
  if (nr.size() > nr_width_) return;
  nr.resize(nr_width_, ' ');
  if (in_key_order_) {
    // A key sought out of order sends the cursor back to the top.
    if (!last_sought_.empty() && !key_before(last_sought_, nr)) cursor_ = 1;
    last_sought_ = nr;
    while (cursor_ <= rows_ && key_before(t.raw_at(cursor_, nr_), nr)) ++cursor_;
    for (; cursor_ <= rows_ && t.raw_at(cursor_, nr_) == nr; ++cursor_) take_row(t, cursor_);
    return;
  }
  const size_t h = std::hash<std::string_view>{}(nr);
  auto run_at = std::lower_bound(runs_by_hash_.begin(), runs_by_hash_.end(), RunByHash{h, 0});
  for (; run_at != runs_by_hash_.end() && run_at->hash == h; ++run_at) {
    const uint32_t run = run_at->run;
    if (run_nr(run) != nr) continue;
    uint32_t first = run_first_[run];
    uint32_t last = run + 1 < run_first_.size() ? run_first_[run + 1] - 1 : rows_;
    for (uint32_t r = first; r <= last; ++r) take_row(t, r);
  }
}

void NameTable::rows_named(rt::Table& t, std::string_view vnr, std::string_view key, std::vector<uint32_t>& out) {
  out.clear();
  if (key.empty()) return;
  if (!has_last_ || vnr != last_vnr_) take_record(t, vnr);
  const size_t h = std::hash<std::string_view>{}(key);
  for (size_t i = 0; i < record_rows_.size(); ++i) {
    if (record_hashes_[i] == h && std::string_view(record_keys_).substr(i * key_width_, key_width_) == key) {
      out.push_back(record_rows_[i]);
    }
  }
}

bool NameTable::first_entry_carries(rt::Table& t, std::string_view sought, std::string_view key) const {
  if (!low_names_complete_) {
    t.seek(sought);
    return t.found() && carries(t.raw(au_), key);
  }
  std::string prefix(sought.substr(0, std::min(sought.size(), key_width_)));
  auto first = std::lower_bound(low_names_.begin(), low_names_.end(), prefix);
  return first == low_names_.end() || !first->starts_with(prefix) || *first >= key;
}

}  // namespace

struct AuthorRows {
  explicit AuthorRows(rt::Runtime& rt)
      : af(rt.area(address_area::kAf), false), au(rt.area(address_area::kAu), true) {}
  NameTable af;
  NameTable au;
  bool ready = false;
  std::vector<uint32_t> rows;  // the rows a name links to

  NameTable& of(int area) { return area == address_area::kAf ? af : au; }
  // Every row noted once: those an index build did not show are read here.
  void make_ready(rt::Runtime& rt) {
    for (int area : {address_area::kAf, address_area::kAu}) {
      rt::Table& t = rt.area(area);
      NameTable& names = of(area);
      if (names.rows() != t.reccount()) {
        names = NameTable(t, area == address_area::kAu);
        t.for_each([&](rt::Table& row) { names.add_row(row.raw_row()); });
      }
      names.ready(t);
    }
    ready = true;
  }
};

rt::Index::RowVisitor note_author_rows(rt::Runtime& rt, AddressState& s, int area) {
  if (!s.author_rows) s.author_rows = std::make_shared<AuthorRows>(rt);
  NameTable& names = s.author_rows->of(area);
  names = NameTable(rt.area(area), area == address_area::kAu);
  return [&names](uint32_t, std::string_view row) { names.add_row(row); };
}

void csau(rt::Runtime& rt, AddressState& s) {
  rt.select(address_area::kCsau);
  rt.cur().reopen("csau");
  rt::Table& links = rt.cur();
  if (!s.author_rows) s.author_rows = std::make_shared<AuthorRows>(rt);
  AuthorRows& by_record = *s.author_rows;
  if (!by_record.ready) by_record.make_ready(rt);
  std::vector<uint32_t>& rows = by_record.rows;
  const rt::FieldRef csnr(links, "csnr"), afnr(links, "afnr"), nr(links, "nr");

  s.vcsau = rt::substr(s.vcsau, 2) + ";";
  while (long semi = rt::at(";", s.vcsau)) {
    std::string name = rt::ltrim(rt::substr(s.vcsau, 1, semi - 1));
    s.vcsau = rt::substr(s.vcsau, semi + 1);
    s.vau = name;

    // Full name in af; a row of the record carrying it means that an
    // entry begins with it, so the seek is needed only without one.
    int area = address_area::kAf;
    NameTable* names = &by_record.af;
    std::string key = names->key_of(s.vau);
    names->rows_named(rt.area(area), s.vnr, key, rows);
    if (rows.empty()) {
      rt.select(area);
      rt.cur().seek(s.vau);
      if (!rt.cur().found()) {
        s.vau = short_name(name);
        area = address_area::kAu;
        names = &by_record.au;
        key = names->key_of(s.vau);
        names->rows_named(rt.area(area), s.vnr, key, rows);
      }
    }
    rt::Table& t = rt.area(area);
    if (rows.empty() || !names->first_entry_carries(t, s.vau, key)) continue;

    for (uint32_t r : rows) {
      s.vaunr = rt::val(t.raw_at(r, names->aunr()));
      rt.select(address_area::kCsau);
      links.append();
      csnr.put(links, double(s.n));
      afnr.put(links, s.vaunr);
      nr.put(links, s.vnr);
    }
  }
  rt.select(address_area::kCs);
}

}  // namespace conv
