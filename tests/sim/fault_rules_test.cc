/*
 * Tests fault injection. parseFaultRule reads one JSON object into a FaultRule or returns an error
 * message. FaultRules keeps rules in the order they were added, and take() returns the first one
 * whose method and path prefix match a request, using up one of its turns. Rules are added first,
 * taken per request, and all dropped by clear().
 */
#include "sim/fault_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sim::FaultRule;
using sim::FaultRules;
using sim::parseFaultRule;

TEST(ParseFaultRule, ReadsEveryKey) {
  auto rule = parseFaultRule(R"({"method":"GET","path":"/api/v1/deployments","status":503,"body":"<html>down</html>",)"
                             R"("contentType":"text/html","delayMs":250,"times":0,"redirect":"http://elsewhere"})");
  ASSERT_TRUE(rule) << rule.error().message;
  EXPECT_EQ(rule->method, "GET");
  EXPECT_EQ(rule->path, "/api/v1/deployments");
  EXPECT_EQ(rule->status, 503);
  EXPECT_EQ(rule->body, "<html>down</html>");
  EXPECT_EQ(rule->contentType, "text/html");
  EXPECT_EQ(rule->delayMs, 250);
  EXPECT_EQ(rule->times, 0);
  EXPECT_EQ(rule->redirect, "http://elsewhere");

  // A body that is not a string is sent as its JSON text, exactly as written.
  auto json = parseFaultRule(R"({"status":200,"body":{"deployments":[],"n":12345678901234567890}})");
  ASSERT_TRUE(json);
  EXPECT_EQ(json->body, R"({"deployments":[],"n":12345678901234567890})");
  EXPECT_EQ(json->times, 1);  // the default: one request
  EXPECT_EQ(json->contentType, "application/json; charset=utf-8");

  // A string body is sent decoded.
  auto escaped = parseFaultRule(R"({"body":"a\"b\u00e9\n"})");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->body, "a\"b\u00e9\n");
  // The space after the comma survives, again because the raw text is kept.
  EXPECT_EQ(parseFaultRule(R"({"body":[1, 2]})")->body, "[1, 2]");
}

TEST(ParseFaultRule, RefusesWhatItCannotUse) {
  struct Case {
    std::string body;
    std::string error;
  };
  // Type is checked before range: "503" fails as a non-integer, while 99 and 600 fail the 100-599
  // range. Unknown keys are refused by name, so a misspelt key is not silently ignored. null
  // counts as not a string.
  for (const Case& c : std::vector<Case>{
           {"[]", "body is not a JSON object"},
           {"{", "body is not valid JSON"},
           {R"({"status":"503"})", "status must be a non-negative integer"},
           {R"({"status":99})", "status must be an HTTP status (100-599)"},
           {R"({"status":600})", "status must be an HTTP status (100-599)"},
           {R"({"times":-1})", "times must be a non-negative integer"},
           {R"({"delayMs":1.5})", "delayMs must be a non-negative integer"},
           {R"({"method":1})", "method must be a string"},
           {R"({"redirect":null})", "redirect must be a string"},
           {R"({"stauts":500})", "unknown fault key: stauts"},
       }) {
    auto rule = parseFaultRule(c.body);
    ASSERT_FALSE(rule) << c.body;
    EXPECT_EQ(rule.error().message, c.error) << c.body;
  }
}

TEST(FaultRules, TheFirstMatchingRuleAnswersUntilItsTurnsAreUsedUp) {
  // The helper builds a rule with only the fields take() uses; an empty method or path matches any
  // request, as the third rule shows.
  auto rule = [](std::string method, std::string path, int status, long times) {
    FaultRule r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.status = status;
    r.times = times;
    return r;
  };
  FaultRules rules;
  rules.add(rule("POST", "/api/v1/deployments", 500, 2));
  // times 0 means the rule never runs out, as the two 404 answers below show.
  rules.add(rule("", "/api/v1/deployments/dep-1", 404, 0));
  rules.add(rule("", "", 503, 1));

  // 0 stands for "no rule matched" or "the rule has no status".
  auto take = [&](const char* method, const char* path) {
    auto rule = rules.take(method, path);
    return rule && rule->status ? *rule->status : 0;
  };
  // Method and path prefix must both match; the first rule that does wins.
  EXPECT_EQ(take("GET", "/api/v1/deployments/dep-1/events"), 404);
  // The first rule is a POST rule whose path is a prefix of this one, and being listed first it
  // wins over the 404 rule. This uses turn 1 of 2.
  EXPECT_EQ(take("POST", "/api/v1/deployments/dep-1/stop"), 500);
  EXPECT_EQ(take("POST", "/api/v1/deployments"), 500);
  // The first rule is used up; the forever rule stays.
  EXPECT_EQ(take("POST", "/api/v1/deployments/dep-1/stop"), 404);
  EXPECT_EQ(take("POST", "/api/v1/deployments/dep-1/stop"), 404);
  // The catch-all rule has one turn, so the next identical request finds nothing.
  EXPECT_EQ(take("GET", "/api/v1/auth/whoami"), 503);
  EXPECT_EQ(take("GET", "/api/v1/auth/whoami"), 0);

  rules.clear();
  // After clear() even the never-ending 404 rule is gone.
  EXPECT_EQ(take("GET", "/api/v1/deployments/dep-1"), 0);
}

}  // namespace
