#include "ops/renewing_client.h"

#include <gtest/gtest.h>

#include "ops/session.h"
#include "testing/fake_transport.h"

namespace ops {
namespace {

constexpr const char* kRefused = R"({"code":"AUTHENTICATION_REQUIRED","message":"sign in again"})";
constexpr const char* kEmptyList = R"({"deployments":[]})";

struct RenewingFixture {
  std::shared_ptr<testing_support::FakeTransport> transport = std::make_shared<testing_support::FakeTransport>();
  std::vector<std::string> stored{"second"};  // the tokens the opener finds, in turn
  int opened = 0;
  RenewingClient client{api::Client("http://svc.test", "first", transport), [this]() -> core::Result<api::Client> {
                          ++opened;
                          if (stored.empty()) return core::fail("auth: no token found; run `zqv auth login`");
                          std::string token = stored.front();
                          stored.erase(stored.begin());
                          return api::Client("http://svc.test", token, transport);
                        }};

  std::string lastToken() const {
    return testing_support::header(transport->lastRequest(), "authorization").value_or("");
  }
};

TEST(RenewingClientTest, ReadsTheTokenAgainOnlyAfterTheServiceRefusedIt) {
  RenewingFixture f;
  f.transport->reply(503, R"({"code":"UNAVAILABLE","message":"later"})");
  ASSERT_FALSE(f.client.ListDeploymentRows());
  f.transport->reply(200, kEmptyList);
  ASSERT_TRUE(f.client.ListDeploymentRows());
  EXPECT_EQ(f.opened, 0);  // no refusal, no new read
  EXPECT_EQ(f.lastToken(), "Bearer first");

  f.transport->reply(401, kRefused);
  const auto refused = f.client.Events("dep-1");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(isAuthenticationError(refused.error())) << refused.error().message;
  EXPECT_EQ(f.opened, 0);  // read at the next request, not after the refusal

  f.transport->reply(200, kEmptyList);
  ASSERT_TRUE(f.client.ListDeploymentRows());
  EXPECT_EQ(f.opened, 1);
  EXPECT_EQ(f.lastToken(), "Bearer second");
  f.transport->reply(200, kEmptyList);
  ASSERT_TRUE(f.client.ListDeploymentRows());
  EXPECT_EQ(f.opened, 1);  // the new token stays in use
}

TEST(RenewingClientTest, ASessionThatCannotBeOpenedIsTheRequestsErrorAndIsTriedAgain) {
  RenewingFixture f;
  f.stored.clear();
  f.transport->reply(401, kRefused);
  ASSERT_FALSE(f.client.Stop("dep-1"));
  const std::size_t sent = f.transport->requestCount();
  const auto none = f.client.ListDeploymentRows();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "auth: no token found; run `zqv auth login`");
  EXPECT_EQ(f.transport->requestCount(), sent);  // nothing sent without a token

  f.stored = {"third"};
  f.transport->reply(200, kEmptyList);
  ASSERT_TRUE(f.client.ListDeploymentRows());
  EXPECT_EQ(f.opened, 2);
  EXPECT_EQ(f.lastToken(), "Bearer third");
}

TEST(RenewingClientTest, AfterCloseNoSessionIsOpened) {
  RenewingFixture f;
  f.transport->reply(401, kRefused);
  ASSERT_FALSE(f.client.ListDeploymentRows());
  f.client.close();
  f.transport->reply(401, kRefused);
  ASSERT_FALSE(f.client.ListDeploymentRows());
  EXPECT_EQ(f.opened, 0);
  EXPECT_EQ(f.lastToken(), "Bearer first");
}

}  // namespace
}  // namespace ops
