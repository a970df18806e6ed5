#include "runtime/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

namespace {

using std::string;

TEST(TextSubstr, Cases) {
  struct Case {
    const char* s;
    long p;
    long n;  // -999: no length given
    const char* want;
  };
  const Case cases[] = {
      {"hello", 1, -999, "hello"},
      {"hello", 0, -999, "hello"},  // 0 counts as 1
      {"hello", 0, 2, "he"},
      {"hello", 2, 3, "ell"},
      {"hello", 3, 99, "llo"},
      {"hello", 5, -999, "o"},
      {"hello", 6, -999, ""},  // past the end
      {"hello", 99, 3, ""},
      {"hello", -4, -999, "ello"},  // from the end: the last four
      {"hello", -1, -999, "o"},
      {"hello", -2, 1, "l"},
      {"hello", -5, -999, "hello"},
      {"hello", -9, -999, "hello"},  // further back than the start
      {"hello", -9, 2, "he"},
      {"hello", 2, 0, ""},
      {"hello", 2, -1, ""},
      {"", 1, -999, ""},
      {"", 0, 5, ""},
      {"", -1, 5, ""},
      {"hello", LONG_MIN, -999, "hello"},
      {"hello", LONG_MAX, LONG_MAX, ""},
      {"hello", 1, LONG_MAX, "hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(string(c.s) + " p=" + std::to_string(c.p) + " n=" + std::to_string(c.n));
    const string got = c.n == -999 ? rt::substr(c.s, c.p) : rt::substr(c.s, c.p, c.n);
    EXPECT_EQ(got, c.want);
  }
}

TEST(TextSubstr, KeepsEveryByte) {
  const string s("a\0\xff\r\nb", 6);
  EXPECT_EQ(rt::substr(s, 2, 4), string("\0\xff\r\n", 4));
  EXPECT_EQ(rt::substr(s, -1), "b");
}

TEST(TextAt, FirstAndLastPosition) {
  struct Case {
    const char* needle;
    const char* s;
    long at;
    long rat;
  };
  const Case cases[] = {
      {"b", "abcb", 2, 4},   {"x", "abc", 0, 0},       {"", "abc", 0, 0},
      {"", "", 0, 0},        {"abcd", "abc", 0, 0},    {"abc", "abc", 1, 1},
      {"aa", "aaa", 1, 2},   {"; ", "a; b; c", 2, 5},  {"c", "abc", 3, 3},
      {"a", "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(string("needle=") + c.needle + " s=" + c.s);
    EXPECT_EQ(rt::at(c.needle, c.s), c.at);
    EXPECT_EQ(rt::rat(c.needle, c.s), c.rat);
  }
}

// last_of_byte is rfind of one byte: on every cut of a padded address,
// views into the middle of a text, a NUL and bytes above 127.
TEST(TextAt, LastOfByteIsRfind) {
  const string text = string("Univ Tokyo, Dept Phys, Tokyo, Japan") + string(40, ' ') + '\0' + ",\xE9,";
  for (size_t from = 0; from <= text.size(); from += 3) {
    for (size_t len = 0; from + len <= text.size(); len += 5) {
      const std::string_view s = std::string_view(text).substr(from, len);
      for (char c : {',', ' ', '\0', '\xE9', 'x'}) EXPECT_EQ(rt::last_of_byte(s, c), s.rfind(c)) << from << " " << len;
    }
  }
}

TEST(TextStrtran, OneScanFromLeftWithoutOverlap) {
  struct Case {
    const char* s;
    const char* from;
    const char* to;
    const char* want;
  };
  const Case cases[] = {
      {"aaaa", "aa", "b", "bb"},
      {"aaa", "aa", "b", "ba"},          // leftmost match wins, no overlap
      {"xx", "x", "xx", "xxxx"},         // replacements are not scanned again
      {"a||b", "|", "||", "a||||b"},
      {"abc", "", "x", "abc"},           // empty from: unchanged
      {"abc", "b", "", "ac"},
      {"a;b;c", ";", "; ", "a; b; c"},
      {"", "a", "b", ""},
      {"abc", "abcd", "x", "abc"},
      {"a|||b|||", "|||", "", "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(string(c.s) + " / " + c.from + " -> " + c.to);
    EXPECT_EQ(rt::strtran(c.s, c.from, c.to), c.want);
  }
}

TEST(TextTrim, BlanksOnly) {
  struct Case {
    string s;
    string trim;
    string ltrim;
  };
  const Case cases[] = {
      {"  a b  ", "  a b", "a b  "},
      {"   ", "", ""},
      {"", "", ""},
      {"\ta\t", "\ta\t", "\ta\t"},          // tabs are not blanks
      {" \r\n", " \r\n", "\r\n"},
      {string("a\0 ", 3), string("a\0", 2), string("a\0 ", 3)},
      {"\xa0x\xa0", "\xa0x\xa0", "\xa0x\xa0"},  // a non-breaking space is no blank
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("[" + c.s + "]");
    EXPECT_EQ(rt::trim(c.s), c.trim);
    EXPECT_EQ(rt::trim_view(c.s), c.trim);
    EXPECT_EQ(rt::ltrim(c.s), c.ltrim);
  }
}

// Field-width texts, padded with blanks that the trim skips in words: every
// length up to past two words of 32, with the last non-blank byte at every
// position (and bytes that differ from a blank in one bit), must trim as a
// byte-by-byte loop does.
TEST(TextTrim, PaddedFieldsTrimAsAByteLoop) {
  for (size_t len = 0; len <= 80; ++len) {
    for (size_t last = 0; last <= len; ++last) {  // last == len: blanks only
      for (char mark : {'x', '\x00', '\x21', '\xa0'}) {
        for (bool text_before : {false, true}) {  // the mark alone, or after a text
          string s(len, ' ');
          if (text_before) {
            for (size_t i = 0; i < last; i += 3) s[i] = 'a';
          }
          if (last < len) s[last] = mark;
          size_t end = s.size();
          while (end > 0 && s[end - 1] == ' ') --end;
          ASSERT_EQ(rt::trim_view(s).size(), end) << "length " << len << " last " << last;
        }
      }
    }
  }
}

TEST(TextCase, AsciiLettersOnly) {
  // The neighbours of the letter ranges and bytes above 127 stay as they are.
  const string s = "abzAZ@[`{09-\xe9\xc9\xff";
  EXPECT_EQ(rt::upper(s), "ABZAZ@[`{09-\xe9\xc9\xff");
  EXPECT_EQ(rt::lower(s), "abzaz@[`{09-\xe9\xc9\xff");
  EXPECT_EQ(rt::upper(""), "");
  EXPECT_EQ(rt::upper(string("a\0b", 3)), string("A\0B", 3));
}

TEST(TextSpace, Lengths) {
  EXPECT_EQ(rt::space(3), "   ");
  EXPECT_EQ(rt::space(0), "");
  EXPECT_EQ(rt::space(-3), "");
  EXPECT_EQ(rt::space(512).size(), 512u);
}

TEST(TextStr, RightAlignedInTen) {
  struct Case {
    long long n;
    const char* want;
  };
  const Case cases[] = {
      {0, "         0"},
      {7, "         7"},
      {-5, "        -5"},
      {1234567890, "1234567890"},
      {-123456789, "-123456789"},
      {12345678901LL, "12345678901"},  // wider when it needs more
      {-1234567890, "-1234567890"},
      {LLONG_MIN, "-9223372036854775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(rt::str(c.n), c.want) << c.n;
}

TEST(TextVal, Cases) {
  struct Case {
    const char* s;
    double want;
  };
  const Case cases[] = {
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"3.6", 3.6},
      {" \t-2.5e3x", -2500},
      {"  42", 42},
      {"\t7", 7},
      {"+5", 5},
      {"-", 0},
      {"+", 0},
      {".", 0},
      {"-.", 0},
      {".5", 0.5},  // digits after a leading point make a number
      {"-.5", -0.5},
      {"5.", 5},
      {"5.e2", 500},
      {"1e", 1},      // "e" without digits is not part of the number
      {"1e+", 1},
      {"1e-x", 1},
      {"1E3", 1000},
      {"2.5e-1", 0.25},
      {"1e5e3", 100000},
      {"1.2.3", 1.2},
      {"1,5", 1},
      {"12 34", 12},
      {"0x10", 0},    // no hexadecimal
      {"inf", 0},     // no words
      {"nan", 0},
      {"\n5", 0},     // only blanks and tabs are skipped
      {"- 5", 0},
      {"000123", 123},
      {"  0012.50  ", 12.5},
      {"1e-310", 1e-310},  // subnormal, still representable
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(string("[") + c.s + "]");
    EXPECT_DOUBLE_EQ(rt::val(c.s), c.want);
  }
}

TEST(TextVal, NoNegativeZero) {
  for (const char* s : {"-0", "-0.0", "-0e5", "-1e-999"}) {
    SCOPED_TRACE(s);
    const double v = rt::val(s);
    EXPECT_EQ(v, 0.0);
    EXPECT_FALSE(std::signbit(v));
  }
}

TEST(TextVal, ReadsOnlyInsideTheView) {
  // The bytes after the view would change the number if they were read.
  const string backing = "1e5.75";
  EXPECT_EQ(rt::val(std::string_view(backing.data(), 2)), 1);   // "1e"
  EXPECT_EQ(rt::val(std::string_view(backing.data(), 3)), 1e5);  // "1e5"
  const string point = "7.25";
  EXPECT_EQ(rt::val(std::string_view(point.data(), 2)), 7);  // "7."
  EXPECT_EQ(rt::val(std::string_view(point.data(), 0)), 0);
}

TEST(TextVal, HugeInputsSaturate) {
  EXPECT_EQ(rt::val("1e999"), HUGE_VAL);
  EXPECT_EQ(rt::val("-1e999"), -HUGE_VAL);
  EXPECT_EQ(rt::val("1e-999"), 0.0);
  EXPECT_EQ(rt::val("1e99999999999999999999999999"), HUGE_VAL);
  EXPECT_EQ(rt::val("1e-99999999999999999999999999"), 0.0);
  EXPECT_EQ(rt::val("0e99999999999999999999999999"), 0.0);
  EXPECT_EQ(rt::val(string(100000, '9')), HUGE_VAL);
  EXPECT_EQ(rt::val("0." + string(100000, '0') + "1"), 0.0);
  EXPECT_EQ(rt::val(string(100000, '0') + "42"), 42);
  // Many digits that an exponent brings back into range.
  EXPECT_DOUBLE_EQ(rt::val("1" + string(1000, '0') + "e-1000"), 1.0);
  EXPECT_DOUBLE_EQ(rt::val("0." + string(1000, '0') + "25e1001"), 2.5);
  EXPECT_DOUBLE_EQ(rt::val("123456789012345678901234567890"), 1.2345678901234568e29);
}

TEST(TextVal, AnyBytesAreSafe) {
  // Every pair and triple of interesting bytes, each in a view of its own
  // exact length; the sanitizers catch a read past the end.
  const string alphabet("0123456789+-.eE \t\0\xff x", 22);
  for (char a : alphabet)
    for (char b : alphabet)
      for (char c : alphabet) {
        const string s{a, b, c};
        for (std::size_t len = 0; len <= 3; ++len) {
          const double v = rt::val(std::string_view(s.data(), len));
          EXPECT_FALSE(std::isnan(v));
        }
      }
}

TEST(TextPrefixEqual, LeftBeginsWithRight) {
  struct Case {
    const char* left;
    const char* right;
    bool want;
  };
  const Case cases[] = {
      {"abc", "ab", true},  {"abc", "", true},     {"", "", true},
      {"abc", "abc", true}, {"ab", "abc", false},  {"abc", "abd", false},
      {"", "a", false},     {"abc", "b", false},   {"PT J", "PT", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(string(c.left) + " = " + c.right);
    EXPECT_EQ(rt::prefix_equal(c.left, c.right), c.want);
  }
  EXPECT_TRUE(rt::exact_equal("ab", "ab"));
  EXPECT_FALSE(rt::exact_equal("ab ", "ab"));
}

TEST(TextBeginsAboveBlank, UnsignedBytes) {
  EXPECT_TRUE(rt::begins_above_blank("a"));
  EXPECT_TRUE(rt::begins_above_blank("\xe9t\xe9"));  // above 127 counts
  EXPECT_FALSE(rt::begins_above_blank(" a"));
  EXPECT_FALSE(rt::begins_above_blank("\x1f"));
  EXPECT_FALSE(rt::begins_above_blank(""));
}

}  // namespace
