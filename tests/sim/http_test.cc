#include "sim/http.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

TEST(PercentDecode, DecodesEscapesAndKeepsWhatIsNotOne) {
  struct Case {
    std::string text;
    bool plusIsSpace;
    std::string decoded;
  };
  for (const Case& c : std::vector<Case>{
           {"dep%2F1%3F", false, "dep/1?"},
           {"%e2%9c%93", false, "\xe2\x9c\x93"},
           {"a+b", false, "a+b"},
           {"a+b%2B", true, "a b+"},
           {"100%", false, "100%"},
           {"%4", false, "%4"},
           {"%zz%4g", false, "%zz%4g"},
           {"%41%", false, "A%"},
           {"%00", false, std::string(1, '\0')},
       }) {
    EXPECT_EQ(sim::percentDecode(c.text, c.plusIsSpace), c.decoded) << c.text;
  }
}

TEST(ParseQuery, SplitsAndDecodesPairs) {
  using Map = std::map<std::string, std::string>;
  EXPECT_EQ(sim::parseQuery("updatedAt=2026-07-16T22%3A34%3A32%2B02%3A00"),
            (Map{{"updatedAt", "2026-07-16T22:34:32+02:00"}}));
  EXPECT_EQ(sim::parseQuery("user_code=AB+CD&x=1&x=2&&flag&=v"),
            (Map{{"user_code", "AB CD"}, {"x", "2"}, {"flag", ""}, {"", "v"}}));
  EXPECT_EQ(sim::parseQuery("a=b=c"), (Map{{"a", "b=c"}}));
  EXPECT_TRUE(sim::parseQuery("").empty());
}

TEST(PathSegments, AnEscapedSlashStaysInItsSegment) {
  using List = std::vector<std::string>;
  EXPECT_EQ(sim::pathSegments("/deployments/dep%2F1%3F/events"), (List{"deployments", "dep/1?", "events"}));
  EXPECT_EQ(sim::pathSegments("/deployments/"), (List{"deployments", ""}));
  EXPECT_EQ(sim::pathSegments("/a+b"), (List{"a+b"}));  // "+" is a space only in queries
  EXPECT_TRUE(sim::pathSegments("").empty());
}

}  // namespace
