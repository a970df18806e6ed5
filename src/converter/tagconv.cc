// The entry procedure: help screen, key wait, input check with the retry
// prompt, then the conversion steps in their fixed order.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "categories/sc09.h"
#include "converter/abstract_feed.h"
#include "converter/author_links.h"
#include "converter/milestone.h"
#include "converter/passes.h"
#include "runtime/ahead.h"
#include "runtime/error.h"
#include "runtime/file_feed.h"
#include "runtime/lowfile.h"
#include "runtime/table_feed.h"
#include "runtime/run.h"

namespace conv {
namespace {

// Written as line output, so they stand on rows 1 to 14.
constexpr std::string_view kHelp[] = {
    "",
    "The data are from ISI's Web-of-Science in the format \"Save to File\".",
    "The program assumes a file with input and with the name \"data.txt\".",
    "",
    "Note that the default \"savedrecs.txt\" is too long a filename for this ",
    "program to handle. Rename it into \"data.txt\", please.",
    "",
    "The output is the organization of this information in files which allow for ",
    "relational database management (e.g., MS Access) or separate analysis as ",
    "spreadsheets. These files are in the dBASE-format.",
    "",
    "The program uses a lot of diskspace which is given free thereafter.",
    "Without sufficient diskspace an error is generated and the routine stops.",
    "",
};

constexpr int kPromptRow = 10;
constexpr int kPromptCol = 10;
constexpr std::string_view kNoInput = " There is no file data.txt";
constexpr std::string_view kRetry = " Retry? (Y/N) ";
constexpr int kAnswerCol = kPromptCol + static_cast<int>(kRetry.size()) + 1;  // 25

enum class Input { Present, Declined, NoAnswer };

// Asks until data.txt exists or the answer is n or N. The rows are written
// again at the same places on every round, and the field keeps the last
// answer.
Input missing_input_prompt(rt::Runtime& rt) {
  rt::Console* console = rt.console();
  if (console == nullptr) return Input::NoAnswer;
  std::string v1 = " ";
  console->clear();
  for (;;) {
    console->write_at(kPromptRow, kPromptCol, kNoInput);
    console->write_at(kPromptRow + 1, kPromptCol, kRetry);
    if (!console->read_field(kPromptRow + 1, kAnswerCol, v1)) return Input::NoAnswer;
    if (v1 == "n" || v1 == "N") return Input::Declined;
    if (rt::file("data.txt")) return Input::Present;
  }
}

// Two runs in one directory would write the same files at once: a run
// holds data.txt locked to its end, and a second one writes nothing.
bool another_run_converts(rt::Runtime& rt) {
  return rt.lock_file("data.txt") == rt::FileLock::State::Busy;
}

}  // namespace

int tagconv(rt::Runtime& rt) {
  if (rt::file("data.txt") && another_run_converts(rt)) return rt::kExitBusy;
  rt.clear_work_state();
  rt.clear_screen();

  for (std::string_view text : kHelp) rt.qout(text);
  if (rt::Console* console = rt.console()) console->wait_key("Any key >");

  if (!rt::file("data.txt")) {
    switch (missing_input_prompt(rt)) {
      case Input::Present:
        if (another_run_converts(rt)) return rt::kExitBusy;
        break;
      case Input::Declined:
        rt.clear_work_state();
        return 0;
      case Input::NoAnswer:
        // Nobody can answer: the run has failed, and must neither report
        // success nor ask for ever.
        rt.clear_work_state();
        std::fputs("tagconv: there is no file data.txt and input ended before an answer;"
                   " nothing was written\n",
                   stderr);
        return rt::kExitNoAnswer;
    }
  }

  rt.set_console(false);
  convert(rt);
  return 0;
}

namespace {

// data.dbf and core as the line table and the record pass write them, for
// the steps that read them beside those (see rt::TableFeed).
struct FirstTables {
  std::shared_ptr<rt::TableFeed> data = std::make_shared<rt::TableFeed>();
  std::shared_ptr<rt::TableFeed> core = std::make_shared<rt::TableFeed>();

  // For a step reading both: it opens each once its writer is begun, and
  // reads the rows as they reach the disk.
  void follow(rt::Runtime& r) const {
    r.follow_table("data", data);
    r.follow_table("core", core);
  }
};

// The normaliser, generate, the line table and the record pass. The line
// table takes data2.txt's bytes as the normaliser writes them, with the
// empty tables made first on its side, as generate comes between the two;
// the record pass reads data.dbf's rows as the line table puts them on
// disk. An Abort at the normaliser must leave the tables an earlier run
// left as they are, so where there are any, generate waits for its turn,
// and the steps following the two tables read them once they are done.
void load_and_record(rt::Runtime& rt, const FirstTables& first) {
  // Its object is declared after the steps, so that a run ending early
  // stops the waits of the steps reading the tables before waiting for
  // them (here and in convert).
  struct StopWaits {
    const FirstTables& first;
    ~StopWaits() {
      first.data->stopped();
      first.core->stopped();
    }
  };
  if (generate_replaces_files()) {
    StopWaits stop_waits{first};
    normalise_input(rt);
    generate(rt);
    load_line_table(rt);
    record_pass(rt);
    rt.close_all();
    first.data->closed();
    first.core->closed();
    return;
  }
  auto normalised = std::make_shared<rt::FileFeed>();
  rt::Ahead loading(rt, [normalised, first](rt::Runtime& r) {
    r.feed_file("data2.txt", normalised);
    r.feed_table("data", first.data);
    generate(r);
    load_line_table(r);
    r.close_all();  // as the record pass would close it first
    first.data->closed();
  });
  // It opens core, which generate makes, once the line table is begun.
  rt::Ahead records(rt, [first](rt::Runtime& r) {
    first.data->await_appending();
    r.follow_table("data", first.data);
    r.feed_table("core", first.core);
    record_pass(r);
    r.close_all();
    first.core->closed();
  });
  StopWaits stop_waits{first};
  rt.feed_file("data2.txt", normalised);
  normalise_input(rt);
  rt.feed_file("data2.txt", nullptr);
  loading.take_turn();
  records.take_turn();
}

}  // namespace

// The steps in their fixed order. Some run before their turn, each as soon
// as what it reads is finished:
// - the line table as data2.txt is written, fed by the normaliser;
// - the record pass, the reference pass and the address pass's walk as
//   data.dbf's and core's rows reach the disk (see load_and_record), since
//   they read only data and core's keys, which the field pass writes back
//   unchanged;
// - once the record pass is done, the field pass's two halves, the one
//   filling core and the one filling the author tables (then af's index);
// - the abstract export, its lines and its text files, from the abstracts
//   the field pass hands over as it leaves each row, the rest from core once
//   the field pass has ended;
// - the address pass's linking once the walk has kept its calls and the
//   author tables are filled;
// - the keyword split once the field pass has ended; sc09's batch file once
//   the address pass's walk is done too, since it rewrites nr.idx, and its
//   count once the keyword split has made wc.
// No two of them write the same file. Each is given its turn in the fixed
// order, so that reports are asked as a run of one step at a time asks
// them.
void convert(rt::Runtime& rt) {
  const FirstTables first;
  rt::Ahead references(rt, [first](rt::Runtime& r) {
    first.follow(r);
    reference_pass(r);
  });
  auto kept = std::make_shared<AuthorLinks>();
  rt::Ahead addresses(rt, [first, kept](rt::Runtime& r) {
    first.follow(r);
    write_addresses(r, *kept);
  });
  load_and_record(rt, first);
  rt.close_all();  // what the next step would close first, before core is read beside it
  // The field pass in two halves side by side, each reading the line table
  // and core; the half filling the author tables then indexes af. After a
  // report the files they read may be unsound, and each half would report
  // the same fault again: then in one sweep.
  const bool halves = rt::report_tally().ignored == 0;
  auto authors_filled = std::make_shared<Milestone>();
  std::optional<rt::Ahead> authors;
  if (halves) {
    authors.emplace(rt, [authors_filled](rt::Runtime& r) {
      Milestone::Reaching filled(*authors_filled);
      fill_author_tables(r);
      r.close_all();
      filled.reached();
      r.select(kAreaAf);
      r.use("af");
      index_full_names(r);
    });
  }
  // The address pass's linking, once the walk has kept its calls and the
  // author tables are filled.
  rt::Ahead links(rt, [kept, authors_filled](rt::Runtime& r) {
    if (authors_filled->wait()) link_authors(r, *kept);
  });
  auto abstracts = std::make_shared<AbstractFeed>();
  rt::Ahead abstract_lines(rt, [abstracts](rt::Runtime& r) { export_abstract_lines(r, *abstracts); });
  rt::Ahead abstract_files(rt, [abstracts](rt::Runtime& r) { export_abstract_files(r, *abstracts); });
  // Declared after the steps that wait on what the run hands them, so that
  // a run ending early stops their waits before waiting for them.
  struct StopWaits {
    AuthorLinks& kept;
    Milestone& authors_filled;
    AbstractFeed& abstracts;
    ~StopWaits() {
      kept.cancel();
      authors_filled.cancel();
      abstracts.cancel();
    }
  } stop_waits{*kept, *authors_filled, *abstracts};
  const int ignored = rt::report_tally().ignored;
  if (halves) {
    fill_core_fields(rt, abstracts.get());
  } else {
    fill_fields(rt, abstracts.get());
  }
  // Every table the field pass filled reaches the disk before the steps
  // after it read them; af is then opened again for its index, which
  // writes nothing to it.
  rt.close_all();
  // After a failure the abstracts handed over may not be core's.
  abstracts->end(rt::report_tally().ignored == ignored);
  if (authors) {
    authors->take_turn();
  } else {
    authors_filled->reach(true);
    rt.select(kAreaAf);
    rt.use("af");
    index_full_names(rt);
  }
  rt::Ahead keywords(rt, keyword_split);
  addresses.take_turn();
  rt::Ahead batch(rt, categories::write_batch_file);
  links.take_turn();
  references.take_turn();
  keywords.take_turn();
  rt::Ahead categories(rt, [](rt::Runtime& r) {
    r.clear_work_state();
    categories::count_categories(r);
  });
  abstract_lines.take_turn();
  abstract_files.take_turn();
  categories.take_turn();
  batch.take_turn();
}

}  // namespace conv
