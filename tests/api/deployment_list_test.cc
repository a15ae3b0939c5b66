// The list replies read one deployment at a time.
#include "api/deployment_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/records_json.h"
#include "core/json.h"

namespace api {
namespace {

DeploymentListResponse decodeOk(std::string_view body) {
  DeploymentListResponse out;
  auto st = decode(body, out);
  EXPECT_TRUE(st) << st.error().message;
  return out;
}

/// A list reply of `count` deployments, each with a free-form receipt.
std::string listReply(int count, std::string_view tail = R"(,"updatedAt":"t","counts":{"total":2})") {
  std::string body = R"({"deployments":[)";
  for (int i = 0; i < count; ++i) {
    if (i) body += ',';
    body += R"({"id":"d)" + std::to_string(i) + R"(","name":"n<)" + std::to_string(i) +
            R"(>","lifecycle":{"label":"Ready"},"providerReceipt":{"b":[1,2.5],"a":null},"attachTestJob":)"
            R"({"status":"running"}})";
  }
  return body + "]" + std::string(tail) + "}";
}

// The list commands read the reply one deployment at a time; what they write
// is what writing the whole decoded reply gives.
TEST(DeploymentListReader, WritesWhatTheWholeReplyWrites) {
  const std::string cases[] = {
      listReply(3),
      listReply(0),
      listReply(2, ""),
      R"({"counts":{"b":1,"a":2},"deployments":[{"id":"x"}],"updatedAt":"u"})",
      R"({"deployments":null})",
      "{}",
      "null",
      R"({"deployments":[{"id":"first"}],"deployments":[{"id":"second"},{"id":"third"}]})",
      R"({"deployments":[{"id":"first"}],"deployments":null})",
  };
  for (const std::string& body : cases) {
    std::string whole;
    {
      core::json::Writer w(whole, core::json::Style::indented);
      write(w, decodeOk(body));
    }
    DeploymentListReader reader;
    std::string copy = body;
    ASSERT_TRUE(decodeReply(copy, reader)) << body;
    std::string streamed;
    {
      core::json::Writer w(streamed, core::json::Style::indented);
      ASSERT_TRUE(write(w, reader)) << body;
    }
    EXPECT_EQ(streamed, whole) << body;
  }
}

TEST(DeploymentListReader, ChecksTheWholeReplyBeforeAnyDeploymentIsVisited) {
  const std::string cases[] = {
      listReply(5, R"(,"updatedAt":tru)"),
      listReply(5, R"(,"extra":[1 2])"),
      listReply(5, R"(,"counts":{"a":1.5})"),
      R"({"deployments":[{"id":"a"},{"id":"b"},{"id":"c","attachVerified":"yes"}]})",
      R"({"deployments":[{"id":"a"},{"id":"b","providerReceipt":{"x":[}}]})",
      R"({"deployments":[{"id":"a"},{"id":"b"})",
  };
  for (const std::string& body : cases) {
    DeploymentListReader reader;
    std::string copy = body;
    EXPECT_FALSE(decodeReply(copy, reader)) << body;
  }
}

TEST(DeploymentListReader, SinkTakesTheDeploymentsOfTheLastList) {
  std::vector<std::string> ids;
  const DeploymentSink sink{[&] { ids.clear(); },
                            [&](const Deployment& d) {
                              ids.push_back(d.ID);
                              EXPECT_FALSE(d.ProviderReceipt) << "free-form fields are only checked";
                              return core::ok();
                            }};
  DeploymentListSink reply{sink};
  std::string body = listReply(3);
  ASSERT_TRUE(decodeReply(body, reply));
  EXPECT_EQ(ids, (std::vector<std::string>{"d0", "d1", "d2"}));
  body = R"({"deployments":[{"id":"x"}],"deployments":[{"id":"y","providerReceipt":[1]}]})";
  ASSERT_TRUE(decodeReply(body, reply));
  EXPECT_EQ(ids, std::vector<std::string>{"y"});
  body = R"({"deployments":[{"id":"a"},{"id":"b","lifecycle":[]}]})";
  EXPECT_EQ(decodeReply(body, reply).error().message, R"(json: cannot decode "lifecycle": expected an object)");
}

}  // namespace
}  // namespace api
