/*
 * Checks the JSON module by writing values back as text: formatNumber and appendQuoted for single
 * numbers and strings, Writer for whole values in compact and indented layouts, and parse, encode
 * and Any::read for input. Objects come out with keys sorted by byte and with only the last of a
 * repeated key, so most cases compare written text. Any values come through readAny, which hands a
 * Reader's first token to Any::read.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "testing/small_stack.h"

namespace core::json {
namespace {

// Exponent form starts above 1e20, which is written with all 21 digits, and below 0.000001.
// 9007199254740993 is one past 2^53 and has no exact double, so the literal itself is already
// 9007199254740992 before formatNumber sees it.
TEST(FormatNumber, ShortestDigitsInPlainOrExponentForm) {
  struct Case { double value; std::string_view want; };
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-42, "-42"},
      {1.5, "1.5"},
      {23.4, "23.4"},
      {0.1, "0.1"},
      {12345678901234567890.0, "12345678901234567000"},
      {9007199254740993.0, "9007199254740992"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {0.000001, "0.000001"},
      {0.0000001, "1e-7"},
      {1.5e300, "1.5e+300"},
      {-2.5e-10, "-2.5e-10"},
      {123456.789, "123456.789"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatNumber(c.value), c.want) << c.want;
}

TEST(AppendQuoted, EscapesHtmlSeparatorsAndBadUtf8) {
  struct Case { std::string_view in; std::string_view want; };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"<a & b>", "\"\\u003ca \\u0026 b\\u003e\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\n\r\t\x01\x1f", "\"\\n\\r\\t\\u0001\\u001f\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", "\"\\u2028\\u2029\""},
      {"caf\xC3\xA9 \xF0\x9F\x9A\x80", "\"caf\xC3\xA9 \xF0\x9F\x9A\x80\""},
      {"bad\xff\xC3", "\"bad\\ufffd\\ufffd\""},
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // a UTF-16 surrogate is not UTF-8
  };
  for (const Case& c : cases) {
    std::string out;
    appendQuoted(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

TEST(Writer, IndentedAndCompactLayouts) {
  // Members given as z, a, m, n must come out as a, m, n, z, and empty containers stay {} and []
  // even when indented.
  Value v(Object{{"z", Array{1, "two", nullptr, true}}, {"a", Object{}}, {"m", Array{}}, {"n", Object{{"k", 2.5}}}});
  std::string compact;
  {
    Writer w(compact, Style::compact);
    w.value(v);
  }
  EXPECT_EQ(compact, R"({"a":{},"m":[],"n":{"k":2.5},"z":[1,"two",null,true]})");

  std::ostringstream stream;
  {
    Writer w(stream, Style::indented);
    w.value(v);
    ASSERT_TRUE(w.finish());
  }
  EXPECT_EQ(stream.str(),
            "{\n  \"a\": {},\n  \"m\": [],\n  \"n\": {\n    \"k\": 2.5\n  },\n  \"z\": [\n    1,\n    \"two\",\n"
            "    null,\n    true\n  ]\n}");
}

TEST(Parse, KeepsValuesAndSortsKeys) {
  // Keys b, a, big come back sorted, and the 20-digit integer is held as a double, so it is
  // written the way formatNumber writes it.
  auto v = parse(R"({"b": [1, 2.5, "x"], "a": {"n": null, "t": true}, "big": 12345678901234567890})");
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(encode(*v), R"({"a":{"n":null,"t":true},"b":[1,2.5,"x"],"big":12345678901234567000})");
  EXPECT_FALSE(parse("{").has_value());
  EXPECT_FALSE(parse("").has_value());
}

// A vector of values may move its elements when it grows; objects and arrays
// inside them must come through whole, whatever the standard library assumes
// about how a Value may be moved.
TEST(Value, SurvivesAGrowingVectorOfObjects) {
  // Each call builds a fresh value carrying i in its id and its strings, so every element can be
  // checked against a rebuilt copy.
  auto item = [](int i) {
    const std::string number = std::to_string(i);
    return Value(Object{{"id", Value(i)},
                        {"tags", Array{Value(std::string("t").append(number)), Value(Object{{"deep", Value(true)}})}},
                        {"name", Value(std::string("n").append(number))}});
  };
  std::vector<Value> values;
  for (int i = 0; i < 100; ++i) values.push_back(item(i));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(values[static_cast<std::size_t>(i)], item(i)) << i;
  EXPECT_NE(values[0], values[1]);
  EXPECT_EQ(encode(Value(Array(values.begin(), values.begin() + 1))),
            R"([{"id":0,"name":"n0","tags":["t0",{"deep":true}]}])");
}

// Reads one free-form value: the Reader's first token from next() is where Any::read starts.
Result<Any> readAny(std::string_view text) {
  Reader r(text, Rest::whiteSpace);
  return Any::read(r, ZQV_TRY(r.next()));
}

// The second b replaces the first, even when, as with k, it changes the kind of value. Keys sort
// by bytes, so the empty key precedes E, then e, then the two-byte é.
TEST(Any, KeepsValuesWithSortedKeysAndTheLastOfRepeatedKeys) {
  struct Case { std::string_view in, out; };
  const Case cases[] = {
      {R"({"b":1,"a":[true,null,"x",{"z":{},"y":2.5}],"b":2})", R"({"a":[true,null,"x",{"y":2.5,"z":{}}],"b":2})"},
      {R"({"k":{"x":1},"k":[]})", R"({"k":[]})"},
      {R"({"é":1,"e":2,"E":3,"":4})", "{\"\":4,\"E\":3,\"e\":2,\"\xC3\xA9\":1}"},
      {"[12345678901234567890, 1e21, -0, 0.1]", "[12345678901234567000,1e+21,-0,0.1]"},
      {"\"<&>\"", R"("\u003c\u0026\u003e")"},
      {"[[],{},[[]]]", "[[],{},[[]]]"},
      {"null", "null"},
  };
  for (const Case& c : cases) {
    auto a = readAny(c.in);
    ASSERT_TRUE(a) << c.in << ": " << a.error().message;
    EXPECT_EQ(encode(*a), c.out) << c.in;
  }
  std::string indented;
  {
    Writer w(indented, Style::indented);
    readAny(R"({"b":[1,{}],"a":{"c":[]}})")->write(w);
  }
  EXPECT_EQ(indented, "{\n  \"a\": {\n    \"c\": []\n  },\n  \"b\": [\n    1,\n    {}\n  ]\n}");
}

// Equality follows the written form: key order and repeated keys do not matter, but array order
// does.
TEST(Any, EqualWhenWrittenAlike) {
  EXPECT_EQ(*readAny(R"({"b":[1,2],"a":"x"})"), Any(Object{{"a", "x"}, {"b", Array{1, 2}}}));
  EXPECT_EQ(*readAny(R"({"a":1,"a":2})"), *readAny(R"({"a":2})"));
  EXPECT_NE(*readAny("[1,2]"), *readAny("[2,1]"));
  EXPECT_TRUE(Any().isNull());
  EXPECT_TRUE(readAny("null")->isNull());
  EXPECT_FALSE(readAny("{}")->isNull());
}

/// Objects and arrays in turn, `depth` levels in all, with a member beside
/// each level so that every level is sorted.
std::string deepValue(int depth) {
  std::string text;
  // For depth 3 the loops give {"z":0,"a":[0,{"z":0,"a":"leaf"}]}, and the closing loop walks the
  // levels in reverse.
  for (int i = 0; i < depth; ++i) text += i % 2 == 0 ? R"({"z":0,"a":)" : "[0,";
  text += "\"leaf\"";
  for (int i = depth - 1; i >= 0; --i) text += i % 2 == 0 ? "}" : "]";
  return text;
}

// Reading, copying, comparing, writing and destroying a free-form value
// nested to the reader's limit take no recursion: all of it fits a 512 KiB
// stack, sanitizers included.
TEST(Any, NestedToTheLimitOnASmallStack) {
  const std::string text = deepValue(kMaxDepth);
  testing_support::runOnSmallStack([&] {
    auto read = readAny(text);
    ASSERT_TRUE(read) << read.error().message;
    Any copy = *read;
    EXPECT_TRUE(copy == *read);
    std::string compact = encode(copy);
    // Sorting only moves members within each object, and the compact layout adds no characters, so
    // the output is as long as the input.
    EXPECT_EQ(compact.size(), text.size());
    std::string indented;
    {
      Writer w(indented, Style::indented);
      copy.write(w);
    }
    EXPECT_GT(indented.size(), text.size());
    Any moved = std::move(copy);
    moved = Any();
  });
  auto tooDeep = readAny(deepValue(kMaxDepth + 1));
  ASSERT_FALSE(tooDeep);
  EXPECT_EQ(tooDeep.error().message, "nesting deeper than 1000 levels");
}

TEST(Parse, ReportsWhatAndWhere) {
  auto v = parse(R"({"a": [1, 2,]})");
  ASSERT_FALSE(v);
  // Counting from zero, byte 12 is the ] right after the trailing comma.
  EXPECT_EQ(v.error().message, "invalid JSON: unexpected character at byte 12");
  EXPECT_EQ(parse(R"({"a":1,"a":{"b":null}})")->data, Value(Object{{"a", Object{{"b", nullptr}}}}).data);
}

}  // namespace
}  // namespace core::json
