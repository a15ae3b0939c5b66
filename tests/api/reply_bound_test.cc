// A reply of many tiny values is refused once holding them would pass four
// times the reply plus 16 MiB; replies of the usual shape, however long,
// decode as before.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/client.h"
#include "api/records_json.h"
#include "testing/fake_transport.h"

namespace api {
namespace {

// Joins `count` copies of `item` with a comma between each pair and none at the end. For example,
// `repeated("{}", 3)` gives `{},{},{}`, and a count of 0 gives an empty string.
std::string repeated(std::string_view item, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i) out += ',';
    out += item;
  }
  return out;
}

// Each case's body is decoded into the response type picked from its name. A case with an empty
// `error` must decode; any other case must fail with exactly that message.
TEST(ReplyBound, ManyTinyValuesAreRefused) {
  struct Case {
    std::string_view name;
    std::string body;
    std::string error;  // empty: decodes
  };
  // A complete event object. Fifty thousand of them make a long reply in which every value carries
  // many bytes.
  const std::string event = R"({"at":"2026-07-16T22:34:32Z","source":"worker","stage":"installing_core","message":"Installing the core on the instance"})";
  // Each refused case packs many empty objects or short keys into a small body. Each "usual shape"
  // partner is longer overall but spends far more bytes per value, so only the refused ones exceed
  // the bound.
  const Case cases[] = {
      {"free-form", R"({"deployment":{"id":"x","providerReceipt":[)" + repeated("{}", 1000000) + "]}}",
       R"(json: cannot decode "providerReceipt": too many values to hold for a reply of this size)"},
      {"free-form of the usual shape", R"({"deployment":{"id":"x","providerReceipt":[)" +
                                           repeated(R"({"instanceId":"i-0123456789","volume":"30 GiB gp3"})", 50000) + "]}}",
       ""},
      {"events", R"({"events":[)" + repeated("{}", 200000) + "]}",
       R"(json: cannot decode "events": too many values to hold for a reply of this size)"},
      {"events of the usual shape", R"({"events":[)" + repeated(event, 50000) + "]}", ""},
      {"counts", R"({"counts":{)" + repeated(R"("a":1)", 1) + "," + [] {
         // Builds `"0":0,"1":0,…` for 600000 keys, with a comma before every key but the first.
         // After the leading `"a":1,` the object holds 600001 entries.
         std::string keys;
         for (int i = 0; i < 600000; ++i) keys += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
         return keys;
       }() + "}}",
       R"(json: cannot decode "counts": too many values to hold for a reply of this size)"},
      {"deployments", R"({"deployments":[)" + repeated("{}", 40000) + "]}",
       R"(json: cannot decode "deployments": too many values to hold for a reply of this size)"},
  };
  for (const Case& c : cases) {
    core::Status st;
    // "free-form" cases decode into `DeploymentDetailResponse` and "events" cases into
    // `DeploymentEventsResponse`. Every other case, including "counts", decodes into
    // `DeploymentListResponse`.
    if (c.name.starts_with("free-form")) {
      DeploymentDetailResponse out;
      st = decode(c.body, out);
    } else if (c.name.starts_with("events")) {
      DeploymentEventsResponse out;
      st = decode(c.body, out);
    } else {
      DeploymentListResponse out;
      st = decode(c.body, out);
    }
    // `ASSERT_FALSE` ends the whole test at the first refused case that decodes. That keeps
    // `st.error()` from being read on a success, but it also skips the cases after it.
    if (c.error.empty()) {
      EXPECT_TRUE(st) << c.name << ": " << st.error().message;
    } else {
      ASSERT_FALSE(st) << c.name;
      EXPECT_EQ(st.error().message, c.error) << c.name;
    }
  }
}

// The view's rows: the list read while it arrives is bounded the same way.
TEST(ReplyBound, ViewRowsOfTinyDeploymentsAreRefused) {
  // The test relies on the fake serving queued replies in order. The first `ListDeploymentRows`
  // call gets 100000 empty objects and the second gets 30000 full deployments.
  auto fake = std::make_shared<testing_support::FakeTransport>();
  fake->reply(200, R"({"deployments":[)" + repeated("{}", 100000) + "]}");
  // A realistic deployment row with nested lifecycle fields, so its values are few per byte.
  const std::string deployment =
      R"({"id":"dep-000001","name":"lab-0001","region":"us-east-1","provider":"aws-cli","state":"stopped",)"
      R"("serviceStatus":"stopped","updatedAt":"2026-12-07T18:08:40.241Z","lifecycle":{"label":"Stopped",)"
      R"("detail":"Instance stopped; storage retained","tone":"neutral"}})";
  fake->reply(200, R"({"deployments":[)" + repeated(deployment, 30000) + "]}");
  Client client("https://api.example.test", "tok", fake);
  auto tiny = client.ListDeploymentRows();
  ASSERT_FALSE(tiny);
  // The streamed read refuses with the same message as the plain decode above.
  EXPECT_EQ(tiny.error().message, R"(json: cannot decode "deployments": too many values to hold for a reply of this size)");
  auto usual = client.ListDeploymentRows();
  ASSERT_TRUE(usual) << usual.error().message;
  // The usual-shape reply passes and yields one row per deployment.
  EXPECT_EQ(usual->rows.size(), 30000u);
}

}  // namespace
}  // namespace api
