// The receipt's address of a deployment's page: one "/" before "dashboard",
// before the base URL's query, and shown as every address is shown.
#include "ops/receipt.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testing/fake_transport.h"

namespace {

TEST(DashboardUrl, BuiltOnTheBaseURLAndMasked) {
  struct Case {
    std::string base;
    std::string url;
  };
  const Case cases[] = {
      {"https://svc.test", "https://svc.test/dashboard/deployments/dep-1"},
      {"https://svc.test/base///", "https://svc.test/base/dashboard/deployments/dep-1"},
      {"http://alice:s3cret@svc.test:8080/base", "http://alice:***@svc.test:8080/base/dashboard/deployments/dep-1"},
      {"https://svc.test/base/?key=s3cret&region=eu", "https://svc.test/base/dashboard/deployments/dep-1?key=***&region=***"},
  };
  auto transport = std::make_shared<testing_support::FakeTransport>();
  for (const Case& c : cases) {
    const api::Client client(c.base, "tok", transport);
    EXPECT_EQ(ops::dashboardUrl(client, "dep-1"), c.url) << c.base;
    // The receipt carries the same address; its refresh read fails here.
    transport->reply(404, R"({"code":"NOT_FOUND","message":"gone"})");
    api::Deployment d;
    d.ID = "dep-1";
    EXPECT_EQ(ops::buildDeploymentReceipt(client, d).dashboardUrl, c.url);
  }
}

}  // namespace
