#include "core/utf8.h"

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(Utf8SequenceLength, AcceptsOnlyValidShortestForms) {
  struct Case { std::string_view text; std::size_t want; };
  const Case cases[] = {
      {"a", 1},
      {"\xC3\xA9", 2},          // é
      {"\xE6\x97\xA5", 3},      // 日
      {"\xF0\x9F\x9A\x80", 4},  // rocket
      {"\xF4\x8F\xBF\xBF", 4},  // U+10FFFF
      {"\x80", 0},              // stray continuation byte
      {"\xC3", 0},              // truncated
      {"\xC0\xAF", 0},          // overlong "/"
      {"\xE0\x80\xAF", 0},      // overlong
      {"\xED\xA0\x80", 0},      // surrogate
      {"\xF4\x90\x80\x80", 0},  // above U+10FFFF
      {"\xE6\x97" "a", 0},      // broken continuation
  };
  for (const Case& c : cases) EXPECT_EQ(utf8SequenceLength(c.text, 0), c.want) << testing::PrintToString(c.text);
  EXPECT_EQ(utf8SequenceLength("x\xC3\xA9", 1), 2u);
}

}  // namespace
}  // namespace core
