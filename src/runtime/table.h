// dBASE III tables (.dbf) with their memo files (.dbt), opened for exclusive
// use. One Table object is one work area's slot: it is open or closed, and
// every operation on a closed table goes to the error report and then does
// nothing, so that a run whose open failed and was ignored never crashes.
//
// Table file: a 32-byte header (version 0x03, or 0x83 with a memo field;
// date of the last update as year-1900, month, day; record count u32;
// header length u16 = 32 * fields + 33; record length u16 = 1 + field
// lengths; 19 zero bytes; write counter), one 32-byte descriptor per field
// (name upper case, zero-filled to 11 bytes; type letter; 4 zero bytes;
// length; decimals, or for a character field the high byte of its length;
// 14 zero bytes), the byte 0x0D, then the records, each a deletion flag
// (" " live, "*" deleted) and the fields packed. No byte follows the last
// record.
//
// Memo file: 512-byte blocks; block 0 holds the next free block (u32). A
// memo starts at the beginning of its block: its bytes, then 0x1A.
//
// Record writes are lazy: a changed record is written back when the program
// leaves it, appends the next one or closes the table; each append and each
// write-back counts one write for the header's write counter. The counter is
// what the program sees; the file is written only where its bytes change: an
// appended row goes out once, when the program leaves it, and a row written
// back with the bytes it had is not written again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/paged_file.h"
#include "runtime/table_feed.h"

namespace rt {

constexpr int kHeaderSize = 32;
// How far ahead of a forward sweep rows are asked for.
constexpr uint64_t kPrefetchAhead = 4096;
constexpr int kDescriptorSize = 32;
constexpr uint8_t kDescriptorEnd = 0x0D;
constexpr int kMaxFieldName = 10;
constexpr int kMemoWidth = 10;
constexpr int kMemoBlockSize = 512;
constexpr int kMemoMaxBlocks = 3906;  // a memo read scans at most this many blocks
constexpr uint8_t kMemoEnd = 0x1A;
constexpr uint8_t kVersionPlain = 0x03;
constexpr uint8_t kVersionMemo = 0x83;
constexpr uint64_t kFileLimit = 2147483647;  // a table file stays below 2 GB
constexpr uint64_t kFileLimitSlack = 2057;

// How a character field keeps a text that fills it.
enum class Cut {
  kWholeCharacters,  // a UTF-8 character cut short at the width becomes blanks
  kBytes,            // the bytes as they come (the line table's rows)
};

struct FieldDef {
  std::string name;  // stored upper case
  char type = 'C';   // 'C', 'N' or 'M'
  int len = 0;
  int dec = 0;
};

class Index;

// Tables opened on the calling thread while one lives are checked against
// each other only when a file is opened twice: the work areas of work that
// runs beside the run, on a thread of its own.
class TableGroup {
 public:
  TableGroup();
  ~TableGroup();
  TableGroup(const TableGroup&) = delete;
  TableGroup& operator=(const TableGroup&) = delete;

 private:
  int outer_;
};

class Table {
 public:
  Table();
  ~Table();  // closes; never throws
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Creates name.dbf with these fields (and name.dbt when one is a memo),
  // replacing files of those names, and leaves it open and empty. Field
  // names are stored trimmed and upper case; a memo is always width 10.
  // Reports and stays closed when the file cannot be created.
  void create(const std::string& name, std::vector<FieldDef> fields);
  // Opens name.dbf (".dbf" added when the name has no extension) standing
  // on row 1, or at the end when it has no rows. Reports and stays closed
  // when the file is missing, unreadable, not a table, or already open in
  // another Table (another work area): two write-back windows over one file
  // would lose each other's rows. create() refuses such a file too.
  //
  // With a feed, the table is followed as another step appends to it (see
  // TableFeed), from when that step began appending: rows are read as the
  // writer puts them on disk, and the end of the table is where the
  // writer's close leaves it. reccount() counts the rows on disk so far.
  // Anything but reading rows (a write, an append, an index, a pack) first
  // waits for the writer's close.
  void open(const std::string& name, std::shared_ptr<TableFeed> follow = nullptr);
  // Writes back the current record, commits the write counter and rewrites
  // the header when anything was written since open; the header never
  // counts more rows than the file holds whole on disk. Reports a failed
  // write or close, going on with the later steps even after an Abort.
  void close();
  // close() and then open(name), leaving the same bytes on disk and the
  // same state (the write counter committed when anything was written),
  // but keeping the file and its window when name is this table and it has
  // no memo file or index: for a table closed and opened again at every
  // call of a step. There the header is committed in memory only and goes
  // to the file with the rows at the next close: the table is ours alone,
  // so nobody reads the file in between.
  void reopen(const std::string& name);
  // The writer's side of a table followed as it is written (see TableFeed):
  // from here the table is only appended to, and feed hears how far the
  // file holds its rows. Does nothing when what is written cannot be put
  // on disk first.
  void feed_rows(std::shared_ptr<TableFeed> feed);
  bool is_open() const { return file_ != nullptr; }
  const std::string& path() const { return path_; }

  // Fields.
  const std::vector<FieldDef>& fields() const { return fields_; }
  int field_index(std::string_view name) const;  // -1 when absent; any case
  int field_offset(int field) const { return offsets_[size_t(field)]; }  // in the row
  int header_length() const { return header_len_; }
  int record_length() const { return record_len_; }

  // Position. recno() is reccount() + 1 at the end of the table.
  uint32_t reccount() const { return reccount_; }
  uint32_t recno() const { return recno_; }
  bool eof() const { return eof_; }
  bool found() const { return found_; }

  void go_top();
  void go_to(uint32_t recno);
  void skip();  // one row forward in the controlling order
  // skip() until a row whose bytes (deletion flag and fields) wanted accepts,
  // or the end. Rows passed over in row order are looked at where they lie
  // in the file's window, without leaving each through the general path.
  template <typename Wanted>
  void skip_until(Wanted wanted);
  // From the first row, the first where cond holds; found() tells.
  void locate(const std::function<bool(const Table&)>& cond);
  // The first entry of the controlling index whose key begins with key
  // (compared over key's length, at most the index key's width); the end of
  // the table when none. Without an index, a report and nothing else.
  void seek(std::string_view key);

  // Rows.
  void append();
  // Whole rows (the record length each, deletion flag included) appended
  // as append and a write of every field would leave them, each row counted
  // as those two writes: room for up to n rows after the last, built in
  // place and then appended with append_built, which stands on the last.
  // Fewer rows fit at the record limit (none: append() reports the refusal)
  // and in one file window. REQUIRES: nothing else is done with the table
  // in between.
  struct RowRoom {
    char* rows = nullptr;
    size_t count = 0;
  };
  RowRoom room_to_append(size_t n);
  void append_built(size_t count);
  void mark_deleted();
  bool deleted() const;
  // Runs fn on every row from the first (the controlling order ignored).
  void for_each(const std::function<void(Table&)>& fn);
  // Removes flagged rows keeping the others' order, into new files; open
  // indexes are rebuilt. A table without rows is left untouched; one with
  // no flagged row and no memo file gets only the new header, in place.
  void pack();
  // Takes back the row just appended, before it reached the file, for a
  // row the next pack would remove anyway: the pack sets the write counter
  // afresh, so the writes the row counted make no difference. REQUIRES: the
  // current row is the last, appended and not yet left.
  void drop_last_append();
  // Empties the table the way the program does: every row flagged deleted,
  // then the pack (so the write counter moves as those steps move it).
  void zap();

  // Field reads. At the end of the table every field reads blank. A raw
  // value is valid until the table moves or is written.
  std::string_view raw(int field) const;       // the stored bytes
  std::string_view raw_row() const { return {rec_, record_.size()}; }  // deletion flag and fields
  std::string text(int field) const;           // C and N: the bytes; M: the memo
  double number(int field) const;              // N: the value; blank reads 0
  std::string memo(int field) const;
  // The stored bytes of a field of row recno (file order), read without
  // leaving the current row: blank past the last row. For walking a known
  // span of rows of an indexed table without a search in the index per row.
  // Valid until the next call.
  std::string_view raw_at(uint32_t recno, int field);
  std::string text(std::string_view name) const { return text(need(name)); }
  double number(std::string_view name) const { return number(need(name)); }

  // Field writes. Reports overflow (205) as the record format requires.
  // A text that fills its character field and whose kept bytes end in a
  // UTF-8 lead byte (C2..F4) short of the continuation bytes it announces
  // gets those bytes as blanks, unless cut is kBytes: strict UTF-8 readers
  // refuse a whole table over one such field.
  void put_text(int field, std::string_view value, Cut cut = Cut::kWholeCharacters);
  void put_number(int field, double value);
  // put_number for a whole value, without the rounding: the same bytes and
  // reports, for the loops that number rows.
  void put_whole(int field, long long value);
  void put_memo(int field, std::string_view value);
  // put_memo for a text that grows: the same bytes and write counter, with
  // only what follows the first `kept` bytes written when the memo stays in
  // its blocks. REQUIRES: the value's first `kept` bytes are those of the
  // last value written to this field of this row (a longer `kept` than that
  // value had is taken as its length).
  void put_memo_grown(int field, std::string_view value, size_t kept);
  // By name, by the field's type: text for C and M, a number for N.
  void put(std::string_view name, std::string_view value);
  void put(std::string_view name, double value);

  // Indexes. key_expr is a field name or upper(field name). The new index
  // becomes the only and controlling order and the table goes to its first
  // entry; the file name.idx is written beside the table.
  // each_row sees every row as the build reads it (see Index::build).
  void create_index(const std::string& name, std::string_view key_expr,
                    const std::function<void(uint32_t recno, std::string_view row)>& each_row = {});
  void clear_indexes();  // back to row order

  // Indexes of several tables built at once, each on a thread of its own:
  // the same index files, current rows and reports, in the same order, as
  // create_index on each table in turn. A report answered Abort ends the
  // run as there, with the later tables' index files already written.
  // Together the builds take a quarter more memory than one.
  struct IndexRequest {
    Table* table;
    std::string name;
    std::string key_expr;
    std::function<void(uint32_t recno, std::string_view row)> each_row;
  };
  static void create_indexes(const std::vector<IndexRequest>& requests);

  // Counts n more record writes for the write counter, for a faster path
  // that must leave the counter where a sequence writing rows back n more
  // times would.
  void count_writes(uint32_t n);

  // The header's write counter as committed on disk (for tests).
  static uint8_t commit_counter(uint8_t on_disk, uint8_t pending);

 private:
  int need(std::string_view name) const;  // reports when absent
  // Whether the file at path is open in another Table of this thread's group.
  bool open_elsewhere(const std::string& path) const;
  void attach(std::unique_ptr<PagedFile> file);
  bool check_open() const;
  std::unique_ptr<Index> new_index(const std::string& name, std::string_view key_expr) const;
  void load_record(uint32_t recno);
  // Waits until row recno (and a window after it) is on disk, or the
  // writer has closed the file.
  void follow_rows(uint32_t recno);
  // The writer has closed the file: the header and size as an open now
  // would find them.
  void end_following();
  // Waits for the writer's close, before anything but reading rows.
  void stop_following() {
    if (follow_) follow_to_close();
  }
  void follow_to_close();
  void flush_record();
  // The current record in record_, to be changed there.
  char* own_record();
  void blank_record();
  // Stamps the date and row count and commits the pending writes to the
  // write counter, in memory.
  void settle_header();
  void write_header();
  // The header as a close after writes leaves it on disk: the row count
  // cut to the whole rows the file holds, the write counter committed.
  void commit_header();
  void write_memo_header();
  bool pack_in_place();
  void after_pack();
  // Reads the memo that starts at block up to its terminator or the end of
  // the file, appending its bytes to *text when given. Returns the blocks
  // read, or -1 after report 301 when no end comes within kMemoMaxBlocks.
  int scan_memo(uint64_t block, std::string* text) const;
  void reset();
  uint64_t record_offset(uint32_t recno) const {
    return header_len_ + uint64_t(recno - 1) * record_len_;
  }
  void bump_pending();
  uint64_t record_limit() const;  // rows the file may hold below 2 GB
  void position_from_index();

  std::string path_;
  std::unique_ptr<PagedFile> file_;
  std::unique_ptr<PagedFile> memo_;
  std::string header_;  // header and descriptors as read or created
  std::vector<FieldDef> fields_;
  std::vector<int> offsets_;  // of each field in the record
  int header_len_ = 0;
  int record_len_ = 0;
  uint32_t reccount_ = 0;
  uint32_t recno_ = 1;
  bool eof_ = true;
  bool found_ = false;
  std::string record_;  // the current record's bytes once they are changed
  // The current record's bytes: record_, or while the row is only read, the
  // row in place in the file's window (valid until the file is next moved in
  // or written; every such step loads the row again or takes it into record_).
  const char* rec_ = nullptr;
  bool record_dirty_ = false;  // changed since loaded: its write-back counts
  bool unwritten_ = false;     // appended and not yet on the file
  bool written_ = false;  // anything written since open
  bool header_unwritten_ = false;  // settled by a reopen, not yet on the file
  int pending_ = 0;
  int64_t memo_next_ = -1;  // the memo file's next free block; -1: not read yet
  bool memo_next_dirty_ = false;
  // The memo file's last write: its first block and the blocks a scan from
  // there reads; block 0 when unknown.
  struct LastMemo {
    uint64_t block = 0;
    int blocks = 0;
    uint64_t len = 0;   // the text's length
    uint64_t stop = 0;  // where its first terminator byte stands, or len
  };
  LastMemo last_memo_;
  std::unique_ptr<Index> index_;
  size_t slot_ = 0;  // position in the index's order
  std::string peek_;  // raw_at's field
  std::shared_ptr<TableFeed> follow_;  // the writer's feed while following
  friend class Index;
};

template <typename Wanted>
void Table::skip_until(Wanted wanted) {
  skip();  // leaves the current row, writing it back when changed
  while (!eof_ && !wanted(raw_row())) {
    // The rows after it are only read: leaving them writes nothing, and in
    // row order the next one is simply viewed where it lies.
    const uint32_t next = recno_ + 1;
    const char* row = index_ || next > reccount_ ? nullptr : file_->view(record_offset(next), record_.size());
    if (row == nullptr) {
      skip();
      continue;
    }
    recno_ = next;
    rec_ = row;
    file_->prefetch(record_offset(next) + kPrefetchAhead);
  }
}

// A field found once by name, for the loops that write it on every row.
// When the table lacks the field, every write goes by name and so reports.
// REQUIRES: the name outlives the reference (a literal, typically).
struct FieldRef {
  std::string_view name;
  int index = -1;

  FieldRef() = default;
  FieldRef(const Table& t, std::string_view field) : name(field), index(t.field_index(field)) {}
  void put(Table& t, std::string_view value) const {
    if (index >= 0) {
      t.put_text(index, value);
    } else {
      t.put(name, value);
    }
  }
  void put(Table& t, double value) const {
    if (index >= 0) {
      t.put_number(index, value);
    } else {
      t.put(name, value);
    }
  }
};

}  // namespace rt
