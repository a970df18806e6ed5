// The input normaliser: data.txt to data2.txt, chunk by chunk.
//
// The input is read in large blocks and written through a large buffer, but
// normalised in chunks of exactly kChunkSize bytes, so data2.txt is byte for
// byte what reading 100 bytes at a time gives.
#include "converter/input_normaliser.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "converter/passes.h"
#include "runtime/error.h"
#include "runtime/file_feed.h"
#include "runtime/lowfile.h"
#include "runtime/sysfile.h"

namespace conv {

namespace {

constexpr unsigned char kCr = 13;
constexpr unsigned char kLf = 10;

// Whole chunks, so that a block's chunks line up with the file's; about
// 256 KiB, which with the output buffer stays in the processor's caches.
constexpr long kReadSize = 2622 * static_cast<long>(kChunkSize);
constexpr std::size_t kWriteSize = std::size_t{1} << 20;

inline bool dropped(unsigned char c) { return c == 0 || c >= 254; }

inline bool any_dropped(std::string_view s) {
  // A plain reduction without early exit, which the compiler vectorises.
  bool any = false;
  for (char c : s) any |= dropped(static_cast<unsigned char>(c));
  return any;
}

// One bit per byte of a full chunk: bit i of lo is byte i, bit i of hi is
// byte 64 + i.
struct Bits {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  bool none() const { return (lo | hi) == 0; }
};

// Where the CRs and LFs of a full chunk are; `dropped` is nonzero when it
// holds a byte to drop (it need not say where).
struct Classes {
  Bits cr, lf, dropped;
};

#if defined(__SSE2__)
// REQUIRES: p points at kChunkSize readable bytes.
inline Classes classify(const char* p) {
  static_assert(kChunkSize == 100, "the loads below cover exactly 100 bytes");
  const __m128i cr = _mm_set1_epi8(static_cast<char>(kCr));
  const __m128i lf = _mm_set1_epi8(static_cast<char>(kLf));
  const __m128i zero = _mm_setzero_si128();
  const __m128i b254 = _mm_set1_epi8(static_cast<char>(254));
  // Bytes 0 to 95 in six loads, bytes 96 to 99 as the top of a load from 84,
  // which stays inside the chunk.
  auto load = [p](int offset) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + offset)); };
  const __m128i v0 = load(0), v1 = load(16), v2 = load(32), v3 = load(48), v4 = load(64),
                v5 = load(80), v6 = load(84);
  auto bits = [&](__m128i needle) {
    auto m = [needle](__m128i x) -> std::uint64_t {
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, needle)));
    };
    return Bits{m(v0) | m(v1) << 16 | m(v2) << 32 | m(v3) << 48,
                m(v4) | m(v5) << 16 | (m(v6) >> 12) << 32};
  };
  // Only whether some byte is dropped matters, not where.
  auto drop = [zero, b254](__m128i x) {
    return _mm_or_si128(_mm_cmpeq_epi8(x, zero), _mm_cmpeq_epi8(_mm_max_epu8(x, b254), x));
  };
  const __m128i any = _mm_or_si128(
      _mm_or_si128(_mm_or_si128(drop(v0), drop(v1)), _mm_or_si128(drop(v2), drop(v3))),
      _mm_or_si128(_mm_or_si128(drop(v4), drop(v5)), drop(v6)));
  Classes c;
  c.cr = bits(cr);
  c.lf = bits(lf);
  c.dropped.lo = static_cast<unsigned>(_mm_movemask_epi8(any));
  return c;
}
#else
inline Classes classify(const char* p) {
  Classes c;
  for (std::size_t i = 0; i < kChunkSize; ++i) {
    const unsigned char b = static_cast<unsigned char>(p[i]);
    Bits* target = b == kCr ? &c.cr : b == kLf ? &c.lf : dropped(b) ? &c.dropped : nullptr;
    if (target == nullptr) continue;
    (i < 64 ? target->lo : target->hi) |= std::uint64_t{1} << (i % 64);
  }
  return c;
}
#endif

// Full chunks without dropped bytes or runs of CRs, settled without a byte
// loop: a chunk of CR LF lines comes out as it is, one that closes with the
// CR of a CR LF loses it, one that opens with that LF gets its CR back, and
// one without an LF gets the marker. Returns the output length, or 0 when
// the chunk needs the byte-by-byte rule.
inline std::size_t normalise_plain_chunk(const char* chunk, char* out) {
  Classes c = classify(chunk);
  if (!c.dropped.none()) return 0;
  constexpr std::uint64_t kLastByte = std::uint64_t{1} << (kChunkSize - 1 - 64);
  std::size_t kept = kChunkSize;
  if (c.cr.hi & kLastByte) {
    c.cr.hi &= ~kLastByte;
    kept = kChunkSize - 1;
  }
  const bool opens_with_lf = (c.lf.lo & 1) != 0;
  // Each remaining CR must stand directly before an LF, and each LF but a
  // first one directly after a CR.
  const Bits before_lf{(c.lf.lo >> 1) | (c.lf.hi << 63), c.lf.hi >> 1};
  if (c.cr.lo != before_lf.lo || c.cr.hi != before_lf.hi) return 0;

  char* o = out;
  if (opens_with_lf) *o++ = static_cast<char>(kCr);
  // A fixed-size copy compiles to a few moves; a dropped CR is overwritten
  // by the marker or cut off by the returned length.
  std::memcpy(o, chunk, kChunkSize);
  o += kept;
  if (c.lf.none()) {
    std::memcpy(o, kSplitSequence.data(), kSplitSequence.size());
    o += kSplitSequence.size();
  }
  return static_cast<std::size_t>(o - out);
}

}  // namespace

std::size_t normalise_chunk(std::string_view chunk, char* out) {
  if (chunk.size() > kChunkSize) chunk = chunk.substr(0, kChunkSize);
  if (chunk.empty()) return 0;
  const bool last = chunk.size() < kChunkSize;
  if (!last) {
    if (const std::size_t n = normalise_plain_chunk(chunk.data(), out)) return n;
  }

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
    std::memcpy(o, kSplitSequence.data(), kSplitSequence.size());
    o += kSplitSequence.size();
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

// Every failure goes to the error report with the file's name and the
// system's reason: a copy that lost bytes must not pass for a whole one.
// After Ignore the copy goes on as far as it can (an input that cannot be
// opened reads as empty).
//
// A step reading data2.txt beside this one is given the bytes of each write
// that went out whole.
void normalise_input(rt::Runtime& rt) {
  rt::FileFeed* feed = rt.feed_of("data2.txt");
  rt::FeedWriting writing(feed);
  const int infile = rt::fopen("data.txt");
  if (infile < 0) rt::raise(rt::kErrOpen, "Open error", rt::sys::reason("data.txt"));
  rt::ferase("data2.txt");
  const int outfile = rt::fcreate("data2.txt");
  if (feed) {
    feed->created();
    if (outfile < 0) feed->lost();
  }
  if (outfile < 0) rt::raise(rt::kErrCreate, "Create error", rt::sys::reason("data2.txt"));

  std::string buffer(static_cast<std::size_t>(kReadSize), ' ');
  std::string out(kWriteSize + kMaxChunkOutput, '\0');
  std::size_t used = 0;

  // A write that cannot go out whole is reported once; after Ignore the
  // following writes still try (the disk may have room again).
  auto write_out = [&] {
    if (outfile >= 0 && used > 0) {
      const std::string_view bytes(out.data(), used);
      if (rt::fwrite(outfile, bytes) == static_cast<long>(bytes.size())) {
        if (feed) feed->give(bytes);
      } else {
        if (feed) feed->lost();
        rt::raise(rt::kErrWrite, "Write error", rt::sys::reason("data2.txt"));
      }
    }
    used = 0;
  };

  // fread fills the block unless the file ends, so a short block is the
  // file's last: its bytes after the last full chunk form the last chunk.
  // An empty read ends the copy with nothing more written; a failed one is
  // reported and ends it too.
  while (infile >= 0) {
    const long v1 = rt::fread(infile, buffer, kReadSize);
    if (v1 < 0) {
      rt::raise(rt::kErrRead, "Read error", rt::sys::reason("data.txt"));
      break;
    }
    if (v1 == 0) break;
    std::string_view block(buffer.data(), static_cast<std::size_t>(v1));
    while (!block.empty()) {
      const std::string_view chunk = block.substr(0, kChunkSize);
      block.remove_prefix(chunk.size());
      used += normalise_chunk(chunk, out.data() + used);
      if (used >= kWriteSize) write_out();
    }
    if (v1 < kReadSize) break;
  }
  write_out();

  if (infile >= 0 && !rt::fclose(infile)) rt::raise(rt::kErrRead, "Close error", rt::sys::reason("data.txt"));
  const bool closed = outfile < 0 || rt::fclose(outfile);
  if (feed) feed->closed();
  if (!closed) rt::raise(rt::kErrWrite, "Close error", rt::sys::reason("data2.txt"));
}

}  // namespace conv
