/*
 * Checks four small text helpers: isVisibleASCII, shellWord, percentDecode with either treatment
 * of plus, and saturatingAdd on steady_clock time points.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <string>

#include "core/clock.h"

namespace core {
namespace {

TEST(IsVisibleASCII, RefusesEverythingThatCouldBreakAHeaderLine) {
  EXPECT_TRUE(isVisibleASCII("zqv_AbC123-._~+/="));
  EXPECT_TRUE(isVisibleASCII("!~"));
  EXPECT_TRUE(isVisibleASCII(""));
  // A single space, control, DEL or non-ASCII byte anywhere is enough for false; the empty string
  // passes.
  for (std::string_view bad : {std::string_view("tok\r\nX-Evil: 1"), std::string_view("tok\n"), std::string_view("a b"),
                               std::string_view("a\tb"), std::string_view("a\0b", 3), std::string_view("a\x7f"),
                               std::string_view("caf\xC3\xA9"), std::string_view("\xFF")}) {
    EXPECT_FALSE(isVisibleASCII(bad)) << testing::PrintToString(bad);
  }
}

// Words made of letters, digits, dot, underscore and dash pass unchanged. Anything else goes in
// single quotes, with each inner quote written as '\'' so the word stays one quoted word, and the
// empty word becomes ''.
TEST(ShellWord, PlainIdsStayByteForByteAndEverythingElseIsOneQuotedWord) {
  struct Case { std::string_view word; std::string_view want; };
  const Case cases[] = {
      {"dep-000001", "dep-000001"},
      {"A.b_C-9", "A.b_C-9"},
      {"dep-9;touch X;#", "'dep-9;touch X;#'"},
      {"it's", "'it'\\''s'"},
      {"'", "''\\'''"},
      {"$(reboot)", "'$(reboot)'"},
      {"a`b`", "'a`b`'"},
      {"two words", "'two words'"},
      {"line\nfeed", "'line\nfeed'"},
      {"~user", "'~user'"},
      {"caf\xC3\xA9", "'caf\xC3\xA9'"},
      {"", "''"},
  };
  for (const Case& c : cases) EXPECT_EQ(shellWord(c.word), c.want) << c.word;
}

// A percent sign without two hex digits stays literal, so %4 and a trailing % survive. Plus::space
// turns + into a space, but %2B still decodes to +.
TEST(PercentDecode, DecodesEscapesAndKeepsWhatIsNotOne) {
  struct Case {
    std::string text;
    Plus plus;
    std::string decoded;
  };
  const Case cases[] = {
      {"dep%2F1%3F", Plus::plus, "dep/1?"},
      {"%e2%9c%93", Plus::plus, "\xe2\x9c\x93"},
      {"a+b", Plus::plus, "a+b"},
      {"a+b%2B", Plus::space, "a b+"},
      {"100%", Plus::plus, "100%"},
      {"%4", Plus::plus, "%4"},
      {"%zz%4g", Plus::plus, "%zz%4g"},
      {"%41%", Plus::plus, "A%"},
      {"%00", Plus::plus, std::string(1, '\0')},
  };
  for (const Case& c : cases) EXPECT_EQ(percentDecode(c.text, c.plus), c.decoded) << c.text;
}

TEST(SaturatingAdd, HoldsAtTheEndOfTimeInsteadOfWrapping) {
  using std::chrono::nanoseconds;
  using TimePoint = std::chrono::steady_clock::time_point;
  const TimePoint late = TimePoint{} + std::chrono::hours(24 * 365);
  const nanoseconds longest(std::numeric_limits<std::int64_t>::max());
  // Adding the largest int64 count of nanoseconds to late would overflow the clock's count, so the
  // sum holds at TimePoint::max().
  EXPECT_EQ(saturatingAdd(late, longest), TimePoint::max());
  EXPECT_GT(saturatingAdd(late, longest), late);
  EXPECT_EQ(saturatingAdd(late, std::chrono::minutes(30)), late + std::chrono::minutes(30));
  EXPECT_EQ(saturatingAdd(TimePoint{}, longest), TimePoint::max());
}

}  // namespace
}  // namespace core
