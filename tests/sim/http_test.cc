/*
 * Tests the request helpers. parseQuery splits a query into a map and decodes percent escapes and
 * "+". pathSegments splits a path on "/" before decoding each segment. loggedHeaderValue masks
 * credential headers before they reach a log.
 */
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
  // A repeated key keeps its last value, an empty pair is skipped, a key without "=" maps to "",
  // and an empty key is kept.
  EXPECT_EQ(sim::parseQuery("user_code=AB+CD&x=1&x=2&&flag&=v"),
            (Map{{"user_code", "AB CD"}, {"x", "2"}, {"flag", ""}, {"", "v"}}));
  // Only the first "=" splits a pair.
  EXPECT_EQ(sim::parseQuery("a=b=c"), (Map{{"a", "b=c"}}));
  EXPECT_TRUE(sim::parseQuery("").empty());
}

TEST(PathSegments, AnEscapedSlashStaysInItsSegment) {
  using List = std::vector<std::string>;
  // Decoding happens after splitting, so %2F becomes a "/" inside its segment instead of starting
  // a new one.
  EXPECT_EQ(sim::pathSegments("/deployments/dep%2F1%3F/events"), (List{"deployments", "dep/1?", "events"}));
  // The leading slash gives no empty segment, but a trailing slash gives an empty last one.
  EXPECT_EQ(sim::pathSegments("/deployments/"), (List{"deployments", ""}));
  EXPECT_EQ(sim::pathSegments("/a+b"), (List{"a+b"}));  // "+" is a space only in queries
  EXPECT_TRUE(sim::pathSegments("").empty());
}

TEST(LoggedHeaderValue, NoCredentialIsKept) {
  struct Case {
    std::string_view name, value, shown;
  };
  // Header names match in any case. For authorization headers the scheme before the first space
  // stays and the rest is masked; a value with no space is masked whole.
  const Case cases[] = {
      {"authorization", "Bearer secret-token", "Bearer ***"},
      {"Proxy-Authorization", "Basic YWxpY2U6czNjcmV0", "Basic ***"},
      {"authorization", "secret-without-scheme", "***"},
      {"Cookie", "session=abc; theme=dark", "***"},
      {"set-cookie", "sid=abc; HttpOnly", "***"},
      {"X-Api-Key", "k-123", "***"},
      {"x-auth-token", "t-123", "***"},
      {"X-Amz-Security-Token", "FQoG", "***"},
      {"x-client-secret", "s", "***"},
      {"x-session-id", "s", "***"},
      // What is no credential stays as sent.
      {"content-type", "application/json", "application/json"},
      {"user-agent", "zqv/1.0", "zqv/1.0"},
      {"if-none-match", "\"v1\"", "\"v1\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sim::loggedHeaderValue(c.name, c.value), c.shown) << c.name;
  }
}

}  // namespace
