// The input normaliser: data.txt to data2.txt, chunk by chunk.
//
// The input is read in large blocks and written through a large buffer, but
// normalised in chunks of exactly kChunkSize bytes, so data2.txt is byte for
// byte what reading 100 bytes at a time gives.
#include "converter/input_normaliser.h"

#include <cstring>

#include "converter/passes.h"
#include "runtime/lowfile.h"

namespace conv {

namespace {

constexpr unsigned char kCr = 13;
constexpr unsigned char kLf = 10;

// Whole chunks, about 1 MiB, so that a block's chunks line up with the file's.
constexpr long kReadSize = 10486 * static_cast<long>(kChunkSize);
constexpr std::size_t kWriteSize = std::size_t{1} << 20;

inline bool dropped(unsigned char c) { return c == 0 || c >= 254; }

inline bool any_dropped(std::string_view s) {
  // A plain reduction without early exit, which the compiler vectorises.
  bool any = false;
  for (char c : s) any |= dropped(static_cast<unsigned char>(c));
  return any;
}

}  // namespace

std::size_t normalise_chunk(std::string_view chunk, char* out) {
  if (chunk.size() > kChunkSize) chunk = chunk.substr(0, kChunkSize);
  if (chunk.empty()) return 0;
  const bool last = chunk.size() < kChunkSize;

  // Bytes 255, 254 and 0 go first; the chunk's boundaries do not move.
  char kept_bytes[kChunkSize];
  std::string_view kept = chunk;
  if (any_dropped(chunk)) {
    std::size_t n = 0;
    for (char c : chunk) {
      if (!dropped(static_cast<unsigned char>(c))) kept_bytes[n++] = c;
    }
    kept = std::string_view(kept_bytes, n);
  }

  // A CR LF split across two chunks must not become CR CR LF. Only a chunk
  // that lost nothing qualifies.
  if (kept.size() == kChunkSize && static_cast<unsigned char>(kept.back()) == kCr) {
    kept.remove_suffix(1);
  }

  // LF becomes CR LF, then CR CR becomes CR from the left without overlap.
  // Both act on runs of CRs alone: a run of r CRs before an LF counts r + 1
  // with the added one and keeps half of them rounded up, as does a run of r
  // CRs before anything else.
  char* o = out;
  bool has_lf = false;
  const char* p = kept.data();
  const char* const end = p + kept.size();
  while (p < end) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c != kCr && c != kLf) {
      *o++ = *p++;
      continue;
    }
    std::size_t run = 0;
    while (p < end && static_cast<unsigned char>(*p) == kCr) {
      ++run;
      ++p;
    }
    const bool lf = p < end && static_cast<unsigned char>(*p) == kLf;
    std::size_t crs = lf ? (run + 2) / 2 : (run + 1) / 2;
    while (crs-- > 0) *o++ = static_cast<char>(kCr);
    if (lf) {
      *o++ = static_cast<char>(kLf);
      ++p;
      has_lf = true;
    }
  }

  if (!has_lf) {
    std::memcpy(o, kSplitMarker.data(), kSplitMarker.size());
    o += kSplitMarker.size();
  }

  if (last) {
    while (o > out && o[-1] == ' ') --o;
  }
  return static_cast<std::size_t>(o - out);
}

std::string normalise_chunk(std::string_view chunk) {
  std::string out(kMaxChunkOutput, '\0');
  out.resize(normalise_chunk(chunk, out.data()));
  return out;
}

void normalise_input(rt::Runtime&) {
  // No result is tested: a data.txt that cannot be opened reads as empty,
  // and writes to a data2.txt that could not be created fail unnoticed.
  const int infile = rt::fopen("data.txt");
  rt::ferase("data2.txt");
  const int outfile = rt::fcreate("data2.txt");

  std::string buffer(static_cast<std::size_t>(kReadSize), ' ');
  std::string out(kWriteSize + kMaxChunkOutput, '\0');
  std::size_t used = 0;

  // fread fills the block unless the file ends, so a short block is the
  // file's last: its bytes after the last full chunk form the last chunk.
  // An empty or failed read ends the copy with nothing more written.
  for (;;) {
    const long v1 = rt::fread(infile, buffer, kReadSize);
    if (v1 <= 0) break;
    std::string_view block(buffer.data(), static_cast<std::size_t>(v1));
    while (!block.empty()) {
      const std::string_view chunk = block.substr(0, kChunkSize);
      block.remove_prefix(chunk.size());
      used += normalise_chunk(chunk, out.data() + used);
      if (used >= kWriteSize) {
        rt::fwrite(outfile, std::string_view(out.data(), used));
        used = 0;
      }
    }
    if (v1 < kReadSize) break;
  }
  rt::fwrite(outfile, std::string_view(out.data(), used));

  rt::fclose(infile);
  rt::fclose(outfile);
}

}  // namespace conv
