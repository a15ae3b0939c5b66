#include "sim/http.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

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
