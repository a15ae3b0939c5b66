/*
 * Checks terminalText, which shows each character that could act on a terminal as <U+XXXX>
 * notation and each invalid UTF-8 byte as the replacement character. Also checks
 * codePointNotation, which writes that notation.
 */
#include "core/terminal_text.h"

#include <gtest/gtest.h>

namespace core {
namespace {

using enum TerminalLayout;

// The layout decides only line feed and tab: oneLine shows them, multiLine keeps them, and
// carriage return is shown in both. Code points next to the shown ranges pass unchanged. A
// truncated sequence gives one replacement per byte, and the overlong C0 9B is not read as an
// escape.
TEST(TerminalText, ShowsEveryCharacterThatActsOnTheTerminalByItsCode) {
  struct Case { std::string_view name; std::string_view text; TerminalLayout layout; std::string_view want; };
  const Case cases[] = {
      {"escape sequence and bell", "a\x1b[31mred\x07", oneLine, "a<U+001B>[31mred<U+0007>"},
      {"NUL and DEL", std::string_view("x\0y\x7f", 4), oneLine, "x<U+0000>y<U+007F>"},
      {"line feed in one line", "line\nforged", oneLine, "line<U+000A>forged"},
      {"carriage return in one line", "ok\roverwritten", oneLine, "ok<U+000D>overwritten"},
      {"tab in one line", "a\tb", oneLine, "a<U+0009>b"},
      {"line feed and tab kept in a block", "one\ttwo\nthree", multiLine, "one\ttwo\nthree"},
      {"carriage return shown in a block", "one\r\ntwo", multiLine, "one<U+000D>\ntwo"},
      {"C1 controls", "\xC2\x80\xC2\x85\xC2\x9B" "2J\xC2\x9F", oneLine, "<U+0080><U+0085><U+009B>2J<U+009F>"},
      {"first character after C1 kept", "\xC2\xA0|", oneLine, "\xC2\xA0|"},
      {"bidi overrides", "\xE2\x80\xAA\xE2\x80\xAE" "cba", multiLine, "<U+202A><U+202E>cba"},
      {"bidi isolates", "\xE2\x81\xA6x\xE2\x81\xA9", oneLine, "<U+2066>x<U+2069>"},
      {"neighbours of the bidi ranges kept", "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA", oneLine,
       "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
      {"valid UTF-8 kept", "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x9A\x80", oneLine, "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x9A\x80"},
      {"stray byte", "\x9b", oneLine, "\xEF\xBF\xBD"},
      {"truncated sequence then ASCII", "\xE6\x97" "a", oneLine, "\xEF\xBF\xBD\xEF\xBF\xBD" "a"},
      {"overlong escape is not an escape", "\xC0\x9B", oneLine, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"empty", "", oneLine, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(terminalText(c.text, c.layout), c.want) << c.name;
}

// Hex digits are upper case and padded to four, with five or six digits only when the code point
// needs them.
TEST(TerminalText, NotationHasFourUpperCaseDigitsAtLeast) {
  EXPECT_EQ(codePointNotation(0x1B), "<U+001B>");
  EXPECT_EQ(codePointNotation(0x202E), "<U+202E>");
  EXPECT_EQ(codePointNotation(0xE0001), "<U+E0001>");
  EXPECT_EQ(codePointNotation(0x10FFFF), "<U+10FFFF>");
}

}  // namespace
}  // namespace core
