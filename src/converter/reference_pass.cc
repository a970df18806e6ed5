// Reference pass: one cr row per cited reference of every record (the CR line
// and each continuation line after it), holding the record key, the reference
// without its DOI part, the journal read from the reference and the DOI part.
// cr is written row by row as the line table is read, each journal cut at
// its run of three blanks as its row is made; nothing is held.
#include "converter/reference_pass.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "converter/line_table.h"
#include "converter/passes.h"
#include "runtime/text.h"

namespace conv {
namespace {

constexpr int kAreaCr = 6;

// cr's field widths.
constexpr size_t kReferenceWidth = 90;
constexpr size_t kJournalWidth = 40;
constexpr size_t kDoiWidth = 90;

constexpr std::string_view kReferenceTag = "CR ";
constexpr uint32_t kReferenceCode = tag_code(kReferenceTag);
// Where a reference's DOI part begins; the part keeps the "DOI".
constexpr std::string_view kDoiMark = ", DOI";
// The journal of a reference whose journal part is a number.
constexpr std::string_view kPatent = "PATENT";
// A journal ends at its first run of three blanks.
constexpr std::string_view kBlankRun = "   ";

// The first n characters (all of them when there are fewer).
std::string_view cut(std::string_view s, size_t n) { return s.substr(0, n); }

// The text from two characters after the comma at `comma`: the comma and
// the character after it (normally a blank) are passed over.
std::string_view after_comma(std::string_view s, size_t comma) {
  size_t from = comma + 2;
  return from < s.size() ? s.substr(from) : std::string_view();
}

struct ReferencePass {
  rt::Runtime& rt;
  rt::Table& data;
  rt::Table& core;
  rt::Table& cr;
  int core_nr = core.field_index("nr");
  int cr_nr = cr.field_index("nr");
  int cr_cr = cr.field_index("cr");
  int cr_journalcr = cr.field_index("journalcr");
  int cr_doi = cr.field_index("doi");

  std::string vnr{};     // the record key of the current record
  std::string datav{};   // the reference text of the current line
  std::string vdoi{};    // its DOI part; one blank when it has none
  std::string datav2{};  // the journal in the making
  std::string datav3{};  // the journal of a reference that begins with a year
  uint32_t journals_stored_back = 0;

  // The current line read whole, without its trailing blanks. A line the
  // normaliser did not split is read in place.
  void read_line(std::string& to) {
    std::string_view line = rt::trim_view(data.raw(kFieldData));
    if (ends_split(line)) {
      to = rt::trim(whole_line(data));
    } else {
      to.assign(line);
    }
  }

  bool continuation() const { return !data.eof() && data.raw(kFieldFieldn) == kContinuation; }

  void run() {
    vnr = core.raw(core_nr);
    while (!data.eof()) {
      std::string_view fieldn = data.raw(kFieldFieldn);
      if (fieldn == kRecordStart) {
        core.skip();
        vnr = core.raw(core_nr);
      } else if (fieldn == kReferenceTag) {
        cr_block();
      }
      if (!data.eof()) {
        skip_to_tag(data, [](uint32_t code) { return code == kRecordStartCode || code == kReferenceCode; });
      }
    }
  }

  // The CR line and the continuation lines after it. The block ends on the
  // first line that is not part of it; one row back, so that the scan moves
  // onto that line and examines it.
  void cr_block() {
    reference_line();
    while (continuation()) reference_line();
    data.go_to(data.recno() - 1);
  }

  void reference_line() {
    read_line(datav);
    vdoi.assign(1, ' ');
    size_t mark = datav.find(kDoiMark);
    if (mark != std::string::npos) split_doi(mark);
    rt.select(kAreaCr);
    cr.append();
    journal();
    store();
    rt.select(kAreaData);
    data.skip();
  }

  // A reference that ends with ", DOI" takes its DOI from the next line
  // when that line is a continuation line (read whole, as one line); a
  // tagged line belongs to another field and is left to the scan.
  // REQUIRES: datav's first ", DOI" stands at mark.
  void split_doi(size_t mark) {
    if (datav.ends_with(kDoiMark)) {
      uint32_t here = data.recno();
      data.skip();
      if (continuation()) {
        std::string joined;
        read_line(joined);
        datav += ' ';
        datav += rt::ltrim(joined);
      } else {
        data.go_to(here);
      }
    }
    vdoi.assign(datav, mark + 2);
    datav.resize(mark);
  }

  // The journal is the third comma part (author, year, journal, ...), or for
  // a reference that begins with a year its second part; a trailing number
  // is dropped, and a journal that is a number is a patent.
  void journal() {
    // Each comma is found once: the part before a comma ends at it.
    if (size_t first = datav.find(','); first != std::string::npos) {
      std::string_view rest = after_comma(datav, first);
      size_t second = rest.find(',');
      datav3.clear();
      if (datav.starts_with("19") || datav.starts_with("20")) datav3 = rest.substr(0, second);
      if (second != std::string_view::npos) {
        std::string_view third_on = after_comma(rest, second);
        datav2 = third_on.substr(0, third_on.find(','));
      } else {
        datav2.assign(1, ' ');
      }
    } else {
      datav2.assign(1, ' ');
      datav3.assign(1, ' ');
    }
    if (rt::begins_above_blank(datav3)) datav2 = datav3;
    datav2.resize(rt::trim_view(datav2).size());
    std::string_view made = datav2;
    std::string_view last_four = made.substr(made.size() > 4 ? made.size() - 4 : 0);
    if (rt::val(last_four) > 0) {
      if (rt::val(datav2) > 0) {
        datav2 = kPatent;
      } else {
        datav2.resize(datav2.size() - 4);
        datav2.resize(rt::trim_view(datav2).size());
      }
    }
  }

  void store() {
    cr.put_text(cr_cr, cut(datav, kReferenceWidth));
    cr.put_text(cr_journalcr, cut(datav2, kJournalWidth));
    cr.put_text(cr_nr, cut(vnr, kKeyWidth));
    cr.put_text(cr_doi, cut(vdoi, kDoiWidth));
    if (cut_journal_at_blank_run(cr, cr_journalcr)) ++journals_stored_back;
  }
};

// The clean-up is a sweep of its own over cr after the pass closes it: its
// stores back are counted in a second opening of cr, as that sweep counts
// them, while the bytes were cut as the rows were made.
void count_journals_stored_back(rt::Runtime& rt, uint32_t stored_back) {
  rt.close_all();
  rt.select(kAreaCr);
  rt.use("cr");
  rt.cur().count_writes(stored_back);
  rt.close_all();
}

}  // namespace

bool cut_journal_at_blank_run(rt::Table& cr, int journalcr) {
  std::string_view journal = cr.raw(journalcr);
  size_t run = journal.find(kBlankRun);
  if (run == std::string_view::npos) return false;
  if (rt::trim_view(journal).size() > run) {
    std::string kept(journal.substr(0, run + 1));
    cr.put_text(journalcr, kept);
  }
  return true;
}

void reference_pass(rt::Runtime& rt) {
  open_data_and_core(rt);
  open_emptied(rt, kAreaCr, "cr");

  rt.select(kAreaData);
  rt::Table& data = rt.cur();
  go_to_first_record(data);
  ReferencePass pass{rt, data, rt.area(kAreaCore), rt.area(kAreaCr)};
  pass.run();

  count_journals_stored_back(rt, pass.journals_stored_back);
}

}  // namespace conv
