/*
 * Tests parseObjectMembers, which splits one JSON object body into pairs of member name and raw
 * value text. The first test shows that brackets and quotes inside strings do not end a value,
 * that duplicate names are kept in document order, and that escapes in names are decoded. The
 * second lists inputs that must be refused, each with one of two messages.
 */
#include "sim/record.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

TEST(ParseObjectMembers, KeepsEachValueAsItsTextInDocumentOrder) {
  auto members = parseObjectMembers(
      " {\"b\": [1, {\"x\": \"]\"}] , \"a\":\"q\\\"}\",\"n\" :-1.5e3,\"b\":null, \"o\":{ } ,\"k\\u00e9\":true}\n");
  ASSERT_TRUE(members) << members.error().message;
  EXPECT_EQ(*members, (Members{{"b", R"([1, {"x": "]"}])"},
                               {"a", R"("q\"}")"},
                               {"n", "-1.5e3"},
                               {"b", "null"},
                               {"o", "{ }"},
                               {"k\u00e9", "true"}}));
  EXPECT_EQ(*parseObjectMembers("{}"), Members{});
}

TEST(ParseObjectMembers, RefusesWhatIsNotOneJsonObject) {
  struct Case { std::string_view name, body, error; };
  // Well-formed JSON that is not an object gets the first message. Anything that fails to parse,
  // including trailing data, empty input and bytes that are not UTF-8, gets the second.
  const Case cases[] = {
      {"an array", "[1, 2]", "body is not a JSON object"},
      {"a string", "\"{}\"", "body is not a JSON object"},
      {"cut short", "{\"a\": [1, 2}", "body is not valid JSON"},
      {"a bad value inside", "{\"a\": [tru]}", "body is not valid JSON"},
      {"data after the object", "{\"a\": 1} {}", "body is not valid JSON"},
      {"an invalid array", "[1,]", "body is not valid JSON"},
      {"empty", "", "body is not valid JSON"},
      {"bytes that are not UTF-8", "{\"a\": \"\xff\"}", "body is not valid JSON"},
  };
  for (const Case& c : cases) {
    auto members = parseObjectMembers(c.body);
    ASSERT_FALSE(members) << c.name;
    EXPECT_EQ(members.error().message, c.error) << c.name;
  }
}

}  // namespace
}  // namespace sim
