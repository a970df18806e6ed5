// The normaliser and the line table alone, on the fuzzer's bytes as
// data.txt, each checked against a literal rendering of its rules: data2.txt
// chunk by chunk, then one row per line of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "converter/input_normaliser.h"
#include "converter/line_table.h"
#include "converter/passes.h"
#include "runtime/runtime.h"
#include "scratch.h"

namespace {

// The longest piece of a line that the text import reads as one row.
constexpr size_t kLongestRead = 1241;
constexpr size_t kDataWidth = 210;
constexpr size_t kTagWidth = 3;

std::string read_file(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void fail(const char* what, size_t at) {
  std::fprintf(stderr, "%s differs at %zu\n", what, at);
  std::abort();
}

// One chunk, each rule a plain loop of its own.
std::string literal_chunk(std::string_view chunk) {
  std::string kept;
  for (char c : chunk) {
    if (c != 0 && uint8_t(c) < 254) kept += c;
  }
  if (kept.size() == conv::kChunkSize && kept.back() == '\r') kept.pop_back();
  std::string crlf;
  for (char c : kept) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::string out;
  for (size_t i = 0; i < crlf.size(); ++i) {
    out += crlf[i];
    if (crlf[i] == '\r' && i + 1 < crlf.size() && crlf[i + 1] == '\r') ++i;
  }
  if (out.find('\n') == std::string::npos) out += conv::kSplitSequence;
  if (chunk.size() < conv::kChunkSize) {
    while (!out.empty() && out.back() == ' ') out.pop_back();
  }
  return out;
}

std::string literal_normalise(std::string_view input) {
  std::string out;
  for (size_t at = 0; at < input.size(); at += conv::kChunkSize) {
    out += literal_chunk(input.substr(at, conv::kChunkSize));
  }
  return out;
}

// The rows (fieldn, data) the line table must hold for these data2.txt bytes.
std::vector<std::pair<std::string, std::string>> literal_rows(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> rows;
  size_t at = 0;
  while (at < text.size()) {
    size_t take = std::min(kLongestRead, text.size() - at);
    size_t lf = text.substr(at, take).find('\n');
    if (lf != std::string_view::npos) take = lf + 1;
    std::string line(text.substr(at, take));
    at += take;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == 0x1A)) {
      line.pop_back();
    }
    line.resize(kDataWidth + kTagWidth, ' ');
    rows.emplace_back(line.substr(0, kTagWidth), line.substr(kTagWidth, kDataWidth - kTagWidth) + "   ");
  }
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::ScratchDir::get().start_run(data, size);
  fuzzing::ignore_every_report();
  rt::Runtime runtime;
  conv::normalise_input(runtime);
  const std::string data2 = read_file("data2.txt");
  const std::string expected = literal_normalise(std::string_view(reinterpret_cast<const char*>(data), size));
  if (data2 != expected) {
    size_t at = 0;
    while (at < data2.size() && at < expected.size() && data2[at] == expected[at]) ++at;
    fail("data2.txt", at);
  }

  conv::generate(runtime);
  conv::load_line_table(runtime);
  runtime.close_all();
  const auto rows = literal_rows(data2);
  rt::Table table;
  table.open("data");
  if (table.reccount() != rows.size()) fail("row count", table.reccount());
  for (size_t r = 0; r < rows.size(); ++r) {
    table.go_to(uint32_t(r + 1));
    if (table.raw(conv::kFieldFieldn) != rows[r].first) fail("fieldn of row", r + 1);
    if (table.raw(conv::kFieldData) != rows[r].second) fail("data of row", r + 1);
  }
  table.close();
  fuzzing::ScratchDir::get().end_run();
  return 0;
}
