#include "runtime/text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace rt {

std::string substr(std::string_view s, long p) {
  return substr(s, p, static_cast<long>(s.size()));
}

std::string substr(std::string_view s, long p, long n) {
  const long size = static_cast<long>(s.size());
  long start;  // 0-based
  if (p < 0) {
    start = size + p;
    if (start < 0) start = 0;  // further back than the start: from the start
  } else {
    start = p == 0 ? 0 : p - 1;
  }
  if (start >= size || n <= 0) return {};
  const long take = n < size - start ? n : size - start;
  return std::string(s.substr(start, take));
}

long at(std::string_view needle, std::string_view s) {
  if (needle.empty()) return 0;
  const auto pos = s.find(needle);
  return pos == std::string_view::npos ? 0 : static_cast<long>(pos) + 1;
}

long rat(std::string_view needle, std::string_view s) {
  if (needle.empty()) return 0;
  const auto pos = s.rfind(needle);
  return pos == std::string_view::npos ? 0 : static_cast<long>(pos) + 1;
}

std::string strtran(std::string_view s, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  for (;;) {
    const auto pos = s.find(from, i);
    if (pos == std::string_view::npos) break;
    out.append(s.substr(i, pos - i));
    out.append(to);
    i = pos + from.size();
  }
  out.append(s.substr(i));
  return out;
}

std::string_view trim_view(std::string_view s) {
  // Fields are padded with long runs of blanks: skip them 32, then eight
  // at a time.
  constexpr std::uint64_t kBlanks = 0x2020202020202020ULL;
  std::size_t end = s.size();
  while (end >= 32) {
    std::uint64_t w[4];
    std::memcpy(w, s.data() + end - 32, 32);
    if (((w[0] ^ kBlanks) | (w[1] ^ kBlanks) | (w[2] ^ kBlanks) | (w[3] ^ kBlanks)) != 0) break;
    end -= 32;
  }
  while (end >= 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + end - 8, 8);
    if (word != kBlanks) break;
    end -= 8;
  }
  while (end > 0 && s[end - 1] == ' ') --end;
  return s.substr(0, end);
}

std::string trim(std::string_view s) { return std::string(trim_view(s)); }

std::string ltrim(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return std::string(s.substr(i));
}

// Byte arithmetic rather than <cctype>: the C library's case tables follow
// the locale and would change bytes above 127.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upper_char(c);
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string space(long n) { return n > 0 ? std::string(static_cast<std::size_t>(n), ' ') : std::string(); }

std::string str(long long n) {
  char buf[32];
  const int len = std::snprintf(buf, sizeof buf, "%10lld", n);
  return std::string(buf, static_cast<std::size_t>(len));
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The decimal exponent of the leading significant digit of a number whose
// digits are s[begin, point) before the point and s[point+1, end) after it,
// scaled by exp. Used only to tell overflow from underflow, so saturating
// arithmetic is enough.
long long leading_exponent(std::string_view s, std::size_t begin, std::size_t int_end,
                           std::size_t frac_begin, std::size_t frac_end, long long exp) {
  for (std::size_t i = begin; i < int_end; ++i)
    if (s[i] != '0') return static_cast<long long>(int_end - i - 1) + exp;
  for (std::size_t i = frac_begin; i < frac_end; ++i)
    if (s[i] != '0') return exp - static_cast<long long>(i - frac_begin + 1);
  return 0;
}

}  // namespace

// The number is scanned here, so from_chars only ever sees a well-formed
// token (no sign, no "inf" or hex forms) and never reads past it. from_chars
// is locale-independent, unlike strtod.
double val(std::string_view s) {
  std::size_t i = 0;
  const std::size_t size = s.size();
  while (i < size && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < size && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  const std::size_t begin = i;
  while (i < size && is_digit(s[i])) ++i;
  const std::size_t int_end = i;
  std::size_t frac_begin = i, frac_end = i;
  if (i < size && s[i] == '.') {
    frac_begin = i + 1;
    std::size_t j = frac_begin;
    while (j < size && is_digit(s[j])) ++j;
    frac_end = j;
    // A lone point after digits ("5.") belongs to the number; a lone point
    // with no digits on either side is no number.
    if (frac_end > frac_begin || int_end > begin) i = j;
  }
  if (int_end == begin && frac_end == frac_begin) return 0.0;

  // An exponent counts only when at least one digit follows "e" and its sign.
  long long exp = 0;
  if (i < size && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    bool exp_negative = false;
    if (j < size && (s[j] == '+' || s[j] == '-')) {
      exp_negative = s[j] == '-';
      ++j;
    }
    if (j < size && is_digit(s[j])) {
      while (j < size && is_digit(s[j])) {
        if (exp < 1'000'000'000) exp = exp * 10 + (s[j] - '0');
        ++j;
      }
      if (exp_negative) exp = -exp;
      i = j;
    }
  }

  const char* first = s.data() + begin;
  const char* last = s.data() + i;
  double value = 0.0;
  const auto result = std::from_chars(first, last, value, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    const long long lead = leading_exponent(s, begin, int_end, frac_begin, frac_end, exp);
    value = lead > 0 ? HUGE_VAL : 0.0;
  } else if (result.ec != std::errc()) {
    value = 0.0;  // not reached for a scanned token; kept so no garbage escapes
  }
  // No negative zero: "-0" formats as "0" wherever the value goes.
  if (value == 0.0) return 0.0;
  return negative ? -value : value;
}

bool prefix_equal(std::string_view left, std::string_view right) {
  return left.size() >= right.size() && left.compare(0, right.size(), right) == 0;
}

}  // namespace rt
