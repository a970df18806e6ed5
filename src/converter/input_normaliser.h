// The input normaliser's chunk rule: data.txt is copied to data2.txt in
// chunks of kChunkSize bytes, each chunk normalised on its own.
//
// A chunk is the bytes of one read of data.txt, so chunk boundaries lie at
// every kChunkSize-th byte of the input, counted before anything is dropped.
// A full chunk holds exactly kChunkSize bytes; a shorter one is the last
// chunk of the file. Normalising a chunk:
//   1. drop every byte 255, 254 and 0;
//   2. a chunk still kChunkSize long whose last byte is CR loses that CR
//      (its LF opens the next chunk and gets a CR of its own);
//   3. every LF becomes CR LF;
//   4. CR CR becomes CR, in one scan from the left without overlap;
//   5. a chunk that now holds no LF gets kSplitSequence appended, so the rest
//      of a long line reads as a continuation line;
//   6. the last chunk loses its trailing blanks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace conv {

constexpr std::size_t kChunkSize = 100;

// "|||", a line end and the three blanks of a continuation line's tag column.
constexpr std::string_view kSplitSequence{"|||\r\n   ", 8};

// The most bytes one chunk can become: every byte an LF, each turned into
// CR LF (such a chunk gets no marker).
constexpr std::size_t kMaxChunkOutput = 2 * kChunkSize;
static_assert(kChunkSize + kSplitSequence.size() <= kMaxChunkOutput);

// Writes the normalised chunk to out and returns its length.
// REQUIRES: chunk.size() <= kChunkSize (longer chunks are cut to it);
// out has room for kMaxChunkOutput bytes. An empty chunk gives nothing: an
// empty read ends the copy before anything is written.
std::size_t normalise_chunk(std::string_view chunk, char* out);

// The same, as a new string.
std::string normalise_chunk(std::string_view chunk);

}  // namespace conv
