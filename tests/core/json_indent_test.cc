// Compact JSON written indented comes out as the indented writer writes the
// same value, wherever the compact text is cut into parts.
#include "core/json_indent.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>

#include "core/json.h"

namespace core::json {
namespace {

// Writes v through a Writer in the given style and calls finish before out is returned, so the
// result is the complete text the writer produces for that value and style.
std::string written(const Value& v, Style style) {
  std::string out;
  Writer w(out, style);
  w.value(v);
  w.finish();
  return out;
}

// Feeds the compact text to an Indenter in slices of part bytes; substr clamps, so the last slice
// may be shorter, e.g. "[1,2]" with part 2 goes in as "[1", ",2", "]". The inner block ends the
// indenter's lifetime before out.str() is read, so anything it writes when destroyed is included.
std::string indentedInParts(std::string_view compact, std::size_t part, std::span<const std::string_view> keys = {}) {
  std::ostringstream out;
  {
    Indenter indenter(out, keys);
    for (std::size_t at = 0; at < compact.size(); at += part) indenter.feed(compact.substr(at, part));
  }
  return out.str();
}

TEST(Indenter, GivesWhatTheIndentedWriterGives) {
  const std::string_view texts[] = {
      "{}", "[]", "null", "-1.5e-7", "\"text\"",
      R"({"a":[],"b":{},"c":[{}],"d":[[[]]],"e":{"f":{"g":[1,2,{"h":null}]}}})",
      R"(["quote \" and backslash \\ and \\\" and {}[],: inside","<&>","\u00e9\ud83d\ude80\u2028\n\t\u0001"])",
      R"({"key with \"quotes\" and : and ,":true,"":false})",
      R"([1,[2,[3,[4,[]]]],{"x":{"y":{"z":{}}}}])",
  };
  for (std::string_view text : texts) {
    auto value = parse(text);
    ASSERT_TRUE(value) << text;
    const std::string compact = written(*value, Style::compact);
    const std::string want = written(*value, Style::indented);
    // Parts of 1, 2, 3 and 5 bytes cut strings, escapes, numbers and multi-byte sequences at many
    // different places; 1000 is longer than every text, so that case feeds each text whole.
    for (std::size_t part : {1, 2, 3, 5, 1000}) EXPECT_EQ(indentedInParts(compact, part), want) << text << " / " << part;
  }
}

// A coded key is kKeyCode followed by one byte indexing keys: '\0' spells "first" and '\1' spells
// "second". The escape text inside the first value checks that content within a string is copied
// as it stands.
TEST(Indenter, CodedKeysAreSpelledOut) {
  const std::array<std::string_view, 2> keys = {"first", "second"};
  std::string coded = "{";
  coded += kKeyCode;
  coded += '\0';
  coded += R"("\u00f5 is not a code inside a string",)";
  coded += kKeyCode;
  coded += '\1';
  coded += R"({"plain":[]}})";
  const std::string want = "{\n  \"first\": \"\\u00f5 is not a code inside a string\",\n  \"second\": {\n    \"plain\": []\n  }\n}";
  for (std::size_t part : {1, 2, 1000}) EXPECT_EQ(indentedInParts(coded, part, keys), want) << part;
}

}  // namespace
}  // namespace core::json
