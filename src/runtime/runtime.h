// The runtime's shared working state, handed to every procedure: the work
// areas with their tables, the current area, the text channels, the console
// and the console-output switch.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/channels.h"
#include "runtime/console.h"
#include "runtime/file_lock.h"
#include "runtime/table.h"

namespace rt {

class FileFeed;
class TableFeed;

constexpr int kWorkAreas = 9;

class Runtime {
 public:
  // Without a console, screen output goes nowhere and reports Abort.
  explicit Runtime(Console* console = nullptr) : console_(console) {}

  // Work areas 1 to 9.
  void select(int area);  // dbselectar
  int selected() const { return current_; }
  Table& area(int n) { return areas_.at(n - 1); }
  Table& cur() { return areas_[current_ - 1]; }

  // dbusearea: closes what the current area held, opens name.dbf there.
  void use(const std::string& name);
  // __dbcreate without source: name.dbf as an empty structure table
  // (field_name C10, field_type C1, field_len N3, field_dec N4), open in the
  // current area.
  void create_structure_table(const std::string& name);
  // __dbcreate from a structure table: one field per row of from.dbf; the
  // new table is open in the current area, from.dbf ends closed.
  void create_from(const std::string& name, const std::string& from);
  // __dbcopyst: an empty copy of the current table's fields, left closed.
  void copy_structure(const std::string& name);
  // __dbcopyxs: the current table's fields as a structure table, left closed.
  void copy_structure_extended(const std::string& name);
  // __dbappsdf: one row appended to the current table per line of the text
  // file (".txt" added when the name has no extension).
  void append_sdf(const std::string& name);
  // The same import for rows the caller builds: make_row gets each line
  // (its end removed, neither cut nor padded) and the row's bytes after the
  // deletion flag, all blanks, to write the fields into. The rows are
  // appended in batches, each counted as an append and one write.
  using SdfRow = std::function<void(std::string_view line, char* fields)>;
  void append_sdf_rows(const std::string& name, const SdfRow& make_row);
  // While set, the step writing name gives its bytes to feed as it writes
  // them, and the text imports of name take them from there (a null feed
  // ends it). One file at a time.
  void feed_file(const std::string& name, std::shared_ptr<FileFeed> feed);
  FileFeed* feed_of(const std::string& name) const;
  // Tables read as a step of another runtime appends to them (see
  // TableFeed). In the appending runtime, feed_table names the feed its
  // step gives the rows of table name to once it only appends
  // (table_feed: null when none is named); in a reading runtime,
  // follow_table makes every open of name follow that feed.
  void feed_table(const std::string& name, std::shared_ptr<TableFeed> feed);
  std::shared_ptr<TableFeed> table_feed(const std::string& name) const;
  void follow_table(const std::string& name, std::shared_ptr<TableFeed> feed);

  // dbcloseall.
  void close_all();

  // Console and line output.
  Console* console() { return console_; }
  void set_console(bool on) { console_on_ = on; }
  bool console_on() const { return console_on_; }
  // qout: a line break then the text, on the screen while console output is
  // on and on every channel that is open and on.
  void qout(std::string_view text);
  Channels& channels() { return channels_; }

  // Locks the file for this runtime's whole life, so that a second run
  // over the same files can tell and stay out.
  FileLock::State lock_file(const std::string& name) { return lock_.take(name); }

  // The clearing steps every pass begins or ends with.
  void clear_work_state();  // close all, clear globals, drop input, alternate off and closed
  void clear_globals();     // every global undefined
  void clear_screen();      // clear, cursor to 0,0, drop input

 private:
  FileLock lock_;  // first, so that it is released after the tables close
  std::array<Table, kWorkAreas> areas_;
  int current_ = 1;
  Console* console_;
  bool console_on_ = true;
  Channels channels_;
  std::string feed_name_;
  std::shared_ptr<FileFeed> feed_;
  using TableFeeds = std::vector<std::pair<std::string, std::shared_ptr<TableFeed>>>;
  static std::shared_ptr<TableFeed> feed_for(const TableFeeds& feeds, const std::string& name);
  TableFeeds fed_tables_;      // by path
  TableFeeds followed_tables_;
};

}  // namespace rt
