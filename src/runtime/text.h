// Text functions with the record-table runtime's semantics. Texts are byte
// strings; positions are 1-based as the program counts them.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

namespace rt {

// From position p (1-based; 0 counts as 1; negative counts from the end, so
// -4 gives the last four, and further back than the start means from the
// start), at most n characters; "" when p is past the end or n <= 0.
std::string substr(std::string_view s, long p);
std::string substr(std::string_view s, long p, long n);

// First / last position of needle in s (1-based), 0 when absent. An empty
// needle is never found.
long at(std::string_view needle, std::string_view s);
long rat(std::string_view needle, std::string_view s);

// Every occurrence of from replaced by to, one scan from the left, no overlap;
// an empty from leaves s unchanged.
std::string strtran(std::string_view s, std::string_view from, std::string_view to);

// Trailing / leading blanks (0x20 only) removed.
std::string trim(std::string_view s);
std::string ltrim(std::string_view s);
std::string_view trim_view(std::string_view s);

// Where the last c in s stands, or npos: s.rfind(c), a word at a time.
inline size_t last_of_byte(std::string_view s, char c) {
  const void* at = s.empty() ? nullptr : memrchr(s.data(), c, s.size());
  return at ? size_t(static_cast<const char*>(at) - s.data()) : std::string_view::npos;
}

// Byte by byte; only a-z and A-Z change case.
std::string upper(std::string_view s);
// One byte as upper() changes it.
constexpr char upper_char(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
std::string lower(std::string_view s);

std::string space(long n);

// An integer right-aligned in 10 characters (wider when it needs more).
std::string str(long long n);

// The number a text begins with: leading blanks and tabs skipped, then an
// optional sign, digits, an optional decimal part and exponent; 0 when no
// number begins there. ".5" is 0.5 and "5." is 5; an "e" counts only with a
// digit after it. Out of range: +-HUGE_VAL, or 0 when too small. Never -0.
double val(std::string_view s);

// The "=" comparison: left begins with right (always true for an empty right).
bool prefix_equal(std::string_view left, std::string_view right);
// The "==" comparison: same length and bytes.
inline bool exact_equal(std::string_view a, std::string_view b) { return a == b; }

// A text whose first byte, taken unsigned, is above the blank.
inline bool begins_above_blank(std::string_view s) {
  return !s.empty() && static_cast<unsigned char>(s[0]) > 32;
}

}  // namespace rt
