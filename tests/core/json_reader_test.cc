/*
 * Checks the pull reader against a short rendering of its token stream: well-formed text,
 * malformed text with the offset the reader reports after failing, the Rest modes for text after
 * the first value, bad encoded text turned into U+FFFD, conversion of numbers to double and
 * integer, the nesting limit, and skip. Most tests are tables of cases compared with one rendered
 * string, so a new case only needs its text and the expected stream.
 */
#include "core/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace core::json {
namespace {

/// The token stream of `text` in a short notation ({ } [ ] k:key s:text
/// n:spelling t f z), or the stream up to the error and "! message @offset".
std::string tokens(std::string_view text, Rest rest = Rest::whiteSpace) {
  // Calls next until end or the first error; on error the offset is read after the failure, so
  // expectations pin where the reader stopped, e.g. "[1 2]" fails at 3, on the '2'.
  Reader r(text, rest);
  std::string out;
  for (;;) {
    auto t = r.next();
    if (!t) return out + "! " + t.error().message + " @" + std::to_string(r.offset());
    switch (*t) {
      case Token::beginObject: out += "{ "; break;
      case Token::endObject: out += "} "; break;
      case Token::beginArray: out += "[ "; break;
      case Token::endArray: out += "] "; break;
      // Keys and strings are rendered with their decoded text, as the escapes case shows, while
      // numbers keep their spelling, so "-2.5e3" stays "n:-2.5e3".
      case Token::key: out += "k:" + std::string(r.text()) + " "; break;
      case Token::string: out += "s:" + std::string(r.text()) + " "; break;
      case Token::number: out += "n:" + std::string(r.text()) + " "; break;
      // Both true and false arrive as one boolean token; flag tells them apart.
      case Token::boolean: out += r.flag() ? "t " : "f "; break;
      case Token::null: out += "z "; break;
      case Token::end: return out + "end";
    }
  }
}

// want is the rendered token stream; in the replacement-character test it is left empty because
// the loop builds the expected result itself.
struct Case {
  std::string_view name;
  std::string_view text;
  std::string_view want;
};

TEST(Reader, TokensOfWellFormedText) {
  const Case cases[] = {
      {"nested", R"( {"a": [1, -2.5e3, true, false, null, {}], "b": {"c": "d"}} )",
       "{ k:a [ n:1 n:-2.5e3 t f z { } ] k:b { k:c s:d } } end"},
      {"bare values", "\"x\"", "s:x end"},
      {"number at the end", "0", "n:0 end"},
      {"escapes", R"(["\"\\\/\b\f\n\r\t\u0041\u00e9\u20ac"])", "[ s:\"\\/\b\f\n\r\tA\xC3\xA9\xE2\x82\xAC ] end"},
      {"surrogate pair", R"(["\ud83d\ude80"])", "[ s:\xF0\x9F\x9A\x80 ] end"},
      {"escaped key", R"({"ev\u0065nts":1})", "{ k:events n:1 } end"},
      {"raw multi-byte text", "[\"\xE6\x97\xA5\xE6\x9C\xAC\"]", "[ s:\xE6\x97\xA5\xE6\x9C\xAC ] end"},
      {"DEL is plain", "[\"\x7F\"]", "[ s:\x7F ] end"},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens(c.text), c.want) << c.name;
}

TEST(Reader, MalformedTextIsAnErrorWhereverItIs) {
  // Offsets differ by kind of error: white space alone fails at 2, after both characters; a bad
  // literal is reported at its start (1), a run-on literal at 5, just past "null"; a bad number at
  // the offending character, as "[1.]" at 3; a number out of range at its start.
  const Case cases[] = {
      {"empty", "", "! unexpected end of input @0"},
      {"white space only", " \n", "! unexpected end of input @2"},
      {"missing comma", R"({"a":1 "b":2})", "{ k:a n:1 ! expected ',' or '}' @7"},
      {"missing comma in array", "[1 2]", "[ n:1 ! expected ',' or ']' @3"},
      {"trailing comma", "[1,]", "[ n:1 ! unexpected character @3"},
      {"trailing comma in object", R"({"a":1,})", "{ k:a n:1 ! expected a key @7"},
      {"missing colon", R"({"a" 1})", "{ ! expected ':' @5"},
      {"unquoted key", "{a:1}", "{ ! expected a key @1"},
      {"mismatched bracket", R"({"a":1])", "{ k:a n:1 ! expected ',' or '}' @6"},
      {"bad literal", "[tru]", "[ ! invalid literal @1"},
      {"literal run on", "[nullx]", "[ ! invalid literal @5"},
      {"cut literal", "[fal", "[ ! unexpected end of input @1"},
      {"leading zero", "[01]", "[ ! invalid number @2"},
      {"bare minus", "[-]", "[ ! invalid number @2"},
      {"point without digits", "[1.]", "[ ! invalid number @3"},
      {"exponent without digits", "[1e+]", "[ ! invalid number @4"},
      {"leading point", "[.5]", "[ ! unexpected character @1"},
      {"plus sign", "[+1]", "[ ! unexpected character @1"},
      {"hex number", "[0x10]", "[ ! invalid number @2"},
      {"too large for a double", "[1e400]", "[ ! number out of range @1"},
      {"block comment", "[/* c */ 1]", "[ ! unexpected character @1"},
      {"line comment", "{\"a\":1 // c\n}", "{ k:a n:1 ! expected ',' or '}' @7"},
      {"unclosed string", R"(["abc)", "[ ! unexpected end of input @5"},
      {"unclosed after escape", R"(["ab\)", "[ ! unexpected end of input @4"},
      {"control character", "[\"a\tb\"]", "[ ! control character inside a string @3"},
      {"bad escape", R"(["\q"])", "[ ! invalid string escape @2"},
      {"short unicode escape", R"(["\u12G4"])", "[ ! invalid string escape @2"},
      {"cut unicode escape", R"(["\u12)", "[ ! unexpected end of input @2"},
      {"single quotes", "['a']", "[ ! unexpected character @1"},
      {"unclosed array", "[1, [2]", "[ n:1 [ n:2 ] ! unexpected end of input @7"},
      {"data after the value", "{} {}", "{ } ! unexpected data after the top-level value @3"},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens(c.text), c.want) << c.name;
}

TEST(Reader, OnlyTheFirstValueIsReadWhenTheRestIsIgnored) {
  // With Rest::ignored reading ends after the first complete value, so "12," gives n:12 then end;
  // "nullx" still fails at 4 because the x runs on from the literal itself.
  const Case cases[] = {
      {"second object", R"({"a":1} {"b")", "{ k:a n:1 } end"},
      {"garbage", "[true]garbage", "[ t ] end"},
      {"string", "\"x\" 1", "s:x end"},
      {"literal then space", "null x", "z end"},
      {"literal run on", "nullx", "! invalid literal @4"},
      {"number then comma", "12,", "n:12 end"},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens(c.text, Rest::ignored), c.want) << c.name;
}

TEST(Reader, BadTextReadsAsReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"stray continuation byte", "[\"a\x80z\"]", ""},
      {"lone high surrogate", R"(["a\ud800z"])", ""},
      {"lone low surrogate", R"(["a\udc00z"])", ""},
      {"high surrogate before a plain escape", R"(["a\ud800\u007a"])", ""},
  };
  // In each case exactly one replacement character stands between a and z, whether a stray byte or
  // a lone surrogate caused it.
  for (const Case& c : cases) EXPECT_EQ(tokens(c.text), "[ s:a" + fffd + "z ] end") << c.name;
  // Only the lone high surrogate is replaced; the valid pair after it still decodes to one
  // four-byte character.
  EXPECT_EQ(tokens(R"(["\ud800\ud83d\ude80"])"), "[ s:" + fffd + "\xF0\x9F\x9A\x80 ] end");
  EXPECT_EQ(tokens("[\"\xFF\xFE\"]"), "[ s:" + fffd + fffd + " ] end");
  // The three bytes of an encoded surrogate each become a replacement, giving three, not one.
  EXPECT_EQ(tokens("[\"\xED\xA0\x80\"]"), "[ s:" + fffd + fffd + fffd + " ] end");  // an encoded surrogate
  // A multi-byte sequence cut short by the closing quote of a key is replaced in the key text as
  // in strings.
  EXPECT_EQ(tokens("{\"k\xC3\":1}"), "{ k:k" + fffd + " n:1 } end");
}

TEST(Reader, NumbersAsDoublesAndIntegers) {
  struct NumberCase {
    std::string_view text;
    double value;
    std::optional<std::int64_t> integer;
  };
  // integer is present only for a spelling without fraction or exponent that fits in 64 bits:
  // INT64_MIN fits, 9223372036854775808 does not, and "5.0" has none though its value is 5.
  // Underflow reads as zero with its sign kept.
  const NumberCase cases[] = {
      {"0", 0, 0},
      {"-0", -0.0, 0},
      {"42", 42, 42},
      {"-9223372036854775808", -9223372036854775808.0, INT64_MIN},
      {"9223372036854775808", 9223372036854775808.0, std::nullopt},
      {"12345678901234567890123", 1.2345678901234568e22, std::nullopt},
      {"1.5", 1.5, std::nullopt},
      {"5.0", 5, std::nullopt},
      {"1e2", 100, std::nullopt},
      {"1e-400", 0, std::nullopt},
      {"-1e-400", -0.0, std::nullopt},
      {"0.000000000000000000000000000000000000000000000000000001e-300", 0, std::nullopt},
      {"4.9e-324", 4.9e-324, std::nullopt},
  };
  for (const NumberCase& c : cases) {
    Reader r(c.text, Rest::whiteSpace);
    auto t = r.next();
    ASSERT_TRUE(t) << c.text << ": " << t.error().message;
    ASSERT_EQ(*t, Token::number) << c.text;
    EXPECT_EQ(r.number(), c.value) << c.text;
    // Needed because -0.0 and 0.0 compare equal, so the value check alone cannot see a lost sign.
    EXPECT_EQ(std::signbit(r.number()), std::signbit(c.value)) << c.text;
    EXPECT_EQ(r.integer(), c.integer) << c.text;
  }
}

TEST(Reader, NestingStopsAtTheLimitWithoutRecursion) {
  auto nested = [](int depth, std::string_view open, std::string_view close) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
  };
  // Exactly kMaxDepth levels read through to the end; one more level, or 100000, must fail in skip
  // with the limit message.
  const std::string atLimit = nested(kMaxDepth, "[", "]");
  EXPECT_TRUE(tokens(atLimit).ends_with("] end"));
  for (int depth : {kMaxDepth + 1, 100000}) {
    // The object form nests through "{\"k\":", so opened objects count toward the depth as arrays
    // do.
    for (auto [open, close] : {std::pair{"[", "]"}, std::pair{"{\"k\":", "}"}}) {
      const std::string text = nested(depth, open, close);
      Reader r(text, Rest::whiteSpace);
      auto first = r.next();
      ASSERT_TRUE(first);
      auto skipped = r.skip(*first);
      ASSERT_FALSE(skipped) << depth;
      EXPECT_EQ(skipped.error().message, "nesting deeper than 1000 levels");
      // After the failure the reader keeps failing on further calls.
      EXPECT_FALSE(r.next()) << "a failed reader stays failed";
    }
  }
}

TEST(Reader, SkipChecksTheValueItPasses) {
  struct SkipCase {
    std::string_view text;
    std::string_view error;  // empty: skipped, and the reader continues after it
  };
  // skip still reports structural, escape and literal errors inside the skipped value; an empty
  // error means the skip succeeded and the next token must be the string "after". Unlike the 1e400
  // case among the errors, 1e999 is not reported when skipped.
  const SkipCase cases[] = {
      {R"([{"a":[1,{"b":"\u00e9\ud800"}]}, "after"])", ""},
      {R"([{"a":[1 2]}, "after"])", "expected ',' or ']'"},
      {R"([{"a":"x\qy"}, "after"])", "invalid string escape"},
      {R"([{"a":tru}, "after"])", "invalid literal"},
      // Skipped, a number too large for a double is never needed.
      {R"([{"a":1e999}, "after"])", ""},
  };
  for (const SkipCase& c : cases) {
    Reader r(c.text, Rest::whiteSpace);
    ASSERT_EQ(*r.next(), Token::beginArray);
    auto skipped = r.skip(*r.next());
    if (!c.error.empty()) {
      ASSERT_FALSE(skipped) << c.text;
      EXPECT_EQ(skipped.error().message, c.error) << c.text;
      continue;
    }
    ASSERT_TRUE(skipped) << c.text << ": " << skipped.error().message;
    ASSERT_EQ(*r.next(), Token::string);
    EXPECT_EQ(r.text(), "after");
  }
}

}  // namespace
}  // namespace core::json
