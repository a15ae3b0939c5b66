/*
 * Checks the console helpers against in-memory streams. confirm reads one line per question and
 * accepts only the word yes. printJSON sorts keys and escapes markup characters. Output refuses
 * raw strings at compile time and renders control characters visibly on a terminal. firstNonEmpty
 * skips blank strings. Streams bundles fresh input, output and error buffers with a clock, a
 * sleeper and a fake environment into one Context, so each case starts from empty streams.
 */
#include "cli/console.h"

#include <gtest/gtest.h>

#include <sstream>

#include "testing/fake_environment.h"

namespace cli {
namespace {

// Members are declared in the order ctx needs them: in, out, err, clock, sleeper and env are all
// constructed before ctx takes references to them. The two false flags build out and err as
// non-terminal outputs.
struct Streams {
  std::istringstream in;
  std::ostringstream out, err;
  core::SystemClock clock;
  core::ThreadSleeper sleeper;
  testing_support::FakeEnvironment env;
  Context ctx{in, {out, false}, {err, false}, clock, sleeper, env, nullptr};
  explicit Streams(std::string input) : in(std::move(input)) {}
};

TEST(Confirm, OnlyYesInAnyCaseCounts) {
  struct Case { std::string input; bool want; };
  // Surrounding blanks and a CR are ignored and letter case is free. y, an empty line, end of
  // input and extra words all answer no. So does a very long line whose last word is yes.
  const Case cases[] = {
      {"yes\n", true}, {"  YES \r\n", true}, {"Yes", true}, {"y\n", false},
      {"\n", false},   {"", false},          {"yes please\n", false}, {std::string(70000, ' ') + "yes\n", false},
  };
  for (const Case& c : cases) {
    Streams s(c.input);
    EXPECT_EQ(confirm(s.ctx, "Stop?"), c.want) << c.input.substr(0, 20);
    // The prompt is always the question, one space and the fixed suffix, whatever the answer turns
    // out to be.
    EXPECT_EQ(s.out.str(), "Stop? Type yes to continue: ");
  }
}

TEST(Confirm, EachQuestionReadsItsOwnLine) {
  // Each call consumes exactly one line, so the third question meets end of input and answers no.
  Streams s("no\nyes\n");
  EXPECT_FALSE(confirm(s.ctx, "A?"));
  EXPECT_TRUE(confirm(s.ctx, "B?"));
  EXPECT_FALSE(confirm(s.ctx, "C?"));
}

TEST(PrintJSON, IndentsAndEscapes) {
  std::ostringstream out;
  core::json::Object o{{"b", core::json::Array{}}, {"a", "<&>"}, {"c", core::json::Object{}}};
  ASSERT_TRUE(printJSON(out, core::json::Value(o)));
  EXPECT_EQ(out.str(), "{\n  \"a\": \"\\u003c\\u0026\\u003e\",\n  \"b\": [],\n  \"c\": {}\n}\n");
}

// Text that may come from the service reaches an Output only through line(),
// text() or an explicit Verbatim: a plain string does not compile.
template <class T>
concept Writable = requires(Output& out, const T& value) { out << value; };
static_assert(!Writable<std::string> && !Writable<std::string_view> && !Writable<const char*>);
// Character literals and string literals such as char[3] remain writable, so fixed prompt text can
// be streamed directly.
static_assert(Writable<ShownText> && Writable<Verbatim> && Writable<char> && Writable<char[3]>);

TEST(Output, ServiceTextIsShownAsTextOnATerminalOnly) {
  std::ostringstream stream;
  // Mixes an escape sequence, a line feed and a tab in one value.
  const std::string hostile = "a\x1b[31mb\nc\td";
  struct Case {
    bool terminal;
    core::TerminalLayout layout;
    std::string want;
  };
  // Off a terminal the bytes pass unchanged. On a terminal, oneLine renders every control
  // character as <U+XXXX>, while multiLine keeps line feed and tab but still renders ESC.
  const Case cases[] = {
      {false, core::TerminalLayout::oneLine, hostile},
      {true, core::TerminalLayout::oneLine, "a<U+001B>[31mb<U+000A>c<U+0009>d"},
      {true, core::TerminalLayout::multiLine, "a<U+001B>[31mb\nc\td"},
  };
  for (const Case& c : cases) {
    Output out(stream, c.terminal);
    EXPECT_EQ(out.text(hostile, c.layout).text, c.want);
  }
  Output terminal(stream, true);
  // line() gives the same rendering as the oneLine layout and chains with chars and integers on
  // the same Output.
  terminal << "id " << terminal.line(hostile) << ' ' << 7 << '\n';
  EXPECT_EQ(stream.str(), "id a<U+001B>[31mb<U+000A>c<U+0009>d 7\n");
}

TEST(FirstNonEmpty, ReturnsFirstNonBlankUntrimmed) {
  // Blank means whitespace only. The chosen string is returned with its spaces intact, and when no
  // candidate is non-blank, including an empty list, the result is an empty string.
  EXPECT_EQ(firstNonEmpty({"  ", "unknown"}), "unknown");
  EXPECT_EQ(firstNonEmpty({" x ", "y"}), " x ");
  EXPECT_EQ(firstNonEmpty({"", "\t\n"}), "");
  EXPECT_EQ(firstNonEmpty({}), "");
}

}  // namespace
}  // namespace cli
