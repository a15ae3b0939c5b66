#include "core/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace core::json {
namespace {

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
  auto v = parse(R"({"b": [1, 2.5, "x"], "a": {"n": null, "t": true}, "big": 12345678901234567890})");
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(encode(*v), R"({"a":{"n":null,"t":true},"b":[1,2.5,"x"],"big":12345678901234567000})");
  EXPECT_FALSE(parse("{").has_value());
  EXPECT_FALSE(parse("").has_value());
}

}  // namespace
}  // namespace core::json
