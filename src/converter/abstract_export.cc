// Abstract export: core's abstracts as one line each of abstract.txt and
// one file each, text1.txt, text2.txt and so on. The lines are captured
// through the printer file into temp.txt, which is then copied without the
// line break that opens it.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "converter/abstract_feed.h"
#include "converter/passes.h"
#include "runtime/error.h"
#include "runtime/file_writers.h"
#include "runtime/lowfile.h"
#include "runtime/sysfile.h"
#include "runtime/text.h"

namespace conv {
namespace {

constexpr long kChunk = 512;
// temp.txt is read and abstract.txt written in blocks of this size; the
// chunks, and what each of them writes, stay those of the chunked copy.
constexpr long kBlock = 64 * 1024;
constexpr std::string_view kAbstractSeparator = "| ";

// A text that is empty or whose first byte, taken unsigned, is below the
// blank. A text beginning with a blank is neither this nor above blank.
bool begins_below_blank(std::string_view s) {
  return s.empty() || static_cast<unsigned char>(s[0]) < 32;
}

// The step's working values.
struct AbstractExport {
  explicit AbstractExport(rt::Runtime& r) : rt(r) {}
  rt::Runtime& rt;
  std::string vab;     // the current row's abstract
  int infile = -1;     // temp.txt
  int outfile = -1;    // abstract.txt
  std::string buffer;  // one chunk
  int count = 0;       // 1 once the first chunk is written
  long got = 0;        // bytes read into the chunk
  long n = 1;          // the next K
  std::string vnr;     // K as text
  std::string name;    // the current text<K>.txt
  bool write_failed = false;  // abstract.txt lost bytes; reported once
  std::string block;          // temp.txt read ahead
  size_t block_at = 0;        // the next byte of it to hand out
  size_t block_len = 0;
  bool block_end = false;     // temp.txt has nothing after the block
  std::string pending;        // abstract.txt's bytes not yet written
  std::string line;           // a line of temp.txt

  rt::Table& open_core() {
    rt.select(kAreaCore);
    rt.use("core");
    return rt.cur();
  }

  void capture_lines() {
    rt.close_all();
    rt::Table& core = open_core();
    start_capture();
    capture_rest(core);
    end_capture();
  }

  // The same lines from the rows the field pass hands over, then from the
  // rest of core's rows once it has ended. False when the run is ending.
  bool capture_lines(AbstractFeed& feed) {
    start_capture();
    const AbstractFeed::Rest rest = feed.each(AbstractFeed::kLines, [&](std::string_view key, std::string_view memo) {
      capture(key, memo);
    });
    if (rest.cancelled) return false;
    if (!rest.whole) {
      end_capture();
      start_capture();
    }
    rt.close_all();
    capture_rest(open_core_after(rest));
    end_capture();
    return true;
  }

  // core on the first row the field pass did not hand over; on its first
  // row when what it handed over may not be what core holds, and the
  // caller begins its output again.
  rt::Table& open_core_after(const AbstractFeed::Rest& rest) {
    rt::Table& core = open_core();
    if (rest.whole && rest.next_row > 1) core.go_to(rest.next_row);
    return core;
  }

  void start_capture() {
    rt::ferase("temp.txt");
    rt::Channel& printer = rt.channels().printer;
    printer.set_file("temp.txt");
    printer.set_on(true);
  }

  void capture(std::string_view key, std::string_view memo) {
    std::string_view abstract = rt::trim_view(memo);
    if (rt::begins_above_blank(abstract)) {
      line.assign(key);
      line += kAbstractSeparator;
      line += abstract;
      rt.qout(line);
    }
  }

  // core's rows from its current one on.
  void capture_rest(rt::Table& core) {
    const int nr = core.field_index("nr");
    const int ab = core.field_index("ab");
    while (!core.eof()) {
      vab = core.memo(ab);
      capture(core.raw(nr), vab);
      core.skip();
    }
  }

  void end_capture() {
    rt::Channel& printer = rt.channels().printer;
    printer.set_on(false);
    printer.set_file("");
  }

  // The next chunk of temp.txt into buffer, as rt::fread(infile, buffer,
  // kChunk) gives it (the count; short only at the end; -1 on a failed
  // read), served from reads of a whole block.
  long read_chunk() {
    if (infile < 0) return rt::fread(infile, buffer, kChunk);
    size_t got = 0;
    while (got < size_t(kChunk)) {
      if (block_at == block_len) {
        if (block_end) break;
        block.resize(size_t(kBlock));
        long r = rt::fread(infile, block, kBlock);
        if (r < 0) return -1;
        block_at = 0;
        block_len = size_t(r);
        block_end = r < kBlock;
        if (r == 0) break;
      }
      size_t take = std::min(size_t(kChunk) - got, block_len - block_at);
      buffer.replace(got, take, block, block_at, take);
      got += take;
      block_at += take;
    }
    return long(got);
  }

  void write(std::string_view chunk) {
    pending += chunk;
    if (pending.size() >= size_t(kBlock)) flush_written();
  }

  // A copy that lost bytes must not pass for a whole one: the first write
  // that cannot go out whole is reported.
  void flush_written() {
    const bool whole = rt::fwrite(outfile, pending) == long(pending.size());
    pending.clear();
    if (whole || outfile < 0 || write_failed) return;
    write_failed = true;
    rt::raise(rt::kErrWrite, "Write error", rt::sys::reason("abstract.txt"));
  }

  // The chunk up to its last byte that is not a blank.
  void write_trimmed(std::string_view chunk) { write(rt::trim_view(chunk)); }

  // temp.txt never ends with a blank, so trimming the last, short chunk
  // drops only the blanks that fill it.
  void copy_without_first_line_break() {
    infile = rt::fopen("temp.txt");
    if (infile < 0) rt::raise(rt::kErrOpen, "Open error", rt::sys::reason("temp.txt"));
    rt::ferase("abstract.txt");
    outfile = rt::fcreate("abstract.txt");
    if (outfile < 0) rt::raise(rt::kErrCreate, "Create error", rt::sys::reason("abstract.txt"));
    count = 0;
    for (;;) {
      buffer.assign(size_t(kChunk), ' ');
      got = read_chunk();
      if (got < 0 && infile >= 0) {
        // What was copied stays; the rest is lost, and said so.
        flush_written();
        rt::raise(rt::kErrRead, "Read error", rt::sys::reason("temp.txt"));
        break;
      }
      if (count == 0) {
        std::string_view rest = std::string_view(buffer).substr(2);
        if (got == kChunk) {
          write(rest);
        } else {
          write_trimmed(rest);
        }
        count = 1;
        continue;
      }
      if (got < kChunk) {
        write_trimmed(buffer);
        break;
      }
      write(buffer);
    }
    flush_written();
    if (infile >= 0 && !rt::fclose(infile)) rt::raise(rt::kErrRead, "Close error", rt::sys::reason("temp.txt"));
    if (outfile >= 0 && !rt::fclose(outfile)) {
      rt::raise(rt::kErrWrite, "Close error", rt::sys::reason("abstract.txt"));
    }
  }

  // A row whose abstract does not begin below the blank takes the next K:
  // write() makes text<K>.txt (named in `name`). A row whose abstract
  // begins with a blank takes its K and an empty file. Returns whether the
  // row took a K.
  template <typename Write>
  bool text_file(std::string_view memo, Write write) {
    std::string_view abstract = rt::trim_view(memo);
    if (begins_below_blank(abstract)) return false;
    vnr = std::to_string(n);
    name = "text" + vnr + ".txt";
    write(abstract);
    ++n;
    return true;
  }

  // The rows from core's current one on, the next K in n; done() comes
  // after a row that took a K is left.
  template <typename Write, typename Done>
  void each_text_file(rt::Table& core, int ab, Write write, Done done) {
    while (!core.eof()) {
      vab = core.memo(ab);
      const bool made = text_file(vab, write);
      core.skip();
      if (made) done();
    }
  }

  void write_text_files() {
    rt::Table& core = open_core();
    const int ab = core.field_index("ab");
    n = 1;
    if (lines_go_to_alternate_only()) {
      write_text_files_side_by_side(core, ab);
      return;
    }
    rt::Channel& alternate = rt.channels().alternate;
    each_text_file(
        core, ab,
        [&](std::string_view abstract) {
          alternate.set_file(name);
          alternate.set_on(true);
          if (rt::begins_above_blank(abstract)) rt.qout(abstract);
        },
        [&] {
          alternate.set_on(false);
          alternate.set_file("");
        });
  }

  // Line output reaches neither the screen nor the printer file here.
  bool lines_go_to_alternate_only() {
    const rt::Channel& printer = rt.channels().printer;
    return !(rt.console_on() && rt.console()) && !(printer.is_open() && printer.on()) &&
           !rt.channels().alternate.is_open();
  }

  // Writes the file named in `name` with the abstract, on one of writers.
  auto post_to(rt::FileWriters& writers) {
    return [this, &writers](std::string_view abstract) {
      const bool line = rt::begins_above_blank(abstract);
      writers.post([name = name, text = line ? std::string(abstract) : std::string(), line](
                       rt::Channel& alternate) {
        alternate.set_file(name);
        alternate.set_on(true);
        if (line) alternate.line(text);
        alternate.set_on(false);
        alternate.set_file("");
      });
    };
  }

  // The same files, each written on a channel of its own by one of a few
  // threads: creating them is most of the step's time.
  void write_text_files_side_by_side(rt::Table& core, int ab) {
    rt::FileWriters writers(rt.channels().alternate);
    each_text_file(core, ab, post_to(writers), [] {});
    end(writers);
  }

  void end(rt::FileWriters& writers) {
    writers.finish();
    if (n > 1) rt.channels().alternate.set_on(false);  // as the last file leaves it
  }

  // The files of the rows the field pass hands over as it leaves them,
  // begun while it runs, then those of the rest of core's rows. Where the
  // lines would also reach the screen or another file, the files are
  // written one at a time from core once the field pass has ended.
  void write_text_files(AbstractFeed& feed) {
    std::optional<rt::FileWriters> writers;
    if (lines_go_to_alternate_only()) writers.emplace(rt.channels().alternate);
    n = 1;
    const AbstractFeed::Rest rest = feed.each(AbstractFeed::kFiles, [&](std::string_view, std::string_view memo) {
      if (writers) text_file(memo, post_to(*writers));
    });
    if (rest.cancelled) return;
    if (!writers) {
      write_text_files();
      return;
    }
    if (!rest.whole) n = 1;
    rt::Table& core = open_core_after(rest);
    each_text_file(core, core.field_index("ab"), post_to(*writers), [] {});
    end(*writers);
  }
};

}  // namespace

void abstract_export(rt::Runtime& rt) {
  export_abstract_lines(rt);
  export_abstract_files(rt);
}

void export_abstract_lines(rt::Runtime& rt) {
  AbstractExport step(rt);
  step.capture_lines();
  step.copy_without_first_line_break();
}

void export_abstract_lines(rt::Runtime& rt, AbstractFeed& feed) {
  AbstractExport step(rt);
  if (step.capture_lines(feed)) step.copy_without_first_line_break();
}

void export_abstract_files(rt::Runtime& rt) {
  AbstractExport step(rt);
  step.write_text_files();
}

void export_abstract_files(rt::Runtime& rt, AbstractFeed& feed) {
  AbstractExport step(rt);
  step.write_text_files(feed);
}

}  // namespace conv
