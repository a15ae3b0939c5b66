// The changing tools against a call that is cancelled while it reads what it
// needs, or between the question and the change: no change is ever sent.
#include "mcp/tools.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

#include "api/records_json.h"
#include "core/json.h"
#include "core/stop.h"
#include "testing/fake_clock.h"
#include "testing/fake_environment.h"
#include "testing/fake_transport.h"

namespace {

api::Deployment running() {
  api::Deployment d;
  d.ID = "dep-1";
  d.Name = "lab";
  d.Provider = "aws-cli";
  d.State = "provider_infrastructure_ready";
  d.ServiceStatus = "running";
  d.UpdatedAt = "2026-03-01T11:59:00Z";
  return d;
}

struct ToolsTest : ::testing::Test {
  testing_support::FakeEnvironment env;
  testing_support::FakeClock clock;
  std::shared_ptr<testing_support::FakeTransport> transport = std::make_shared<testing_support::FakeTransport>();
  core::StopToken cancel;

  ToolsTest() {
    env.set("ZQV_CONFIG_DIR", "/nonexistent/zqv-tools-test");
    env.set("ZQV_NO_KEYCHAIN", "1");
    env.set("ZQV_API_TOKEN", "tok");
  }

  mcp::ServiceTools tools(mcp::Access access) {
    mcp::Mode mode;
    mode.access = access;
    return mcp::ServiceTools(mcp::ToolServices{env, clock, clock, transport, "https://svc.test", mode});
  }

  mcp::ToolCall call(std::string name) {
    mcp::ToolCall c;
    c.name = std::move(name);
    c.arguments = core::json::Object{{"id", "dep-1"}};
    c.cancellation = &cancel;
    return c;
  }

  /// Requests that would change something.
  int changes() const {
    int n = 0;
    for (const auto& r : transport->requests()) n += r.method != "GET";
    return n;
  }
};

TEST_F(ToolsTest, ACancelDuringTheFirstReadSendsNoChange) {
  for (const char* name : {"zqv_stop", "zqv_destroy", "zqv_resume", "zqv_attach_test"}) {
    SCOPED_TRACE(name);
    core::StopToken fresh;
    transport = std::make_shared<testing_support::FakeTransport>();
    // The client cancels while the service is answering the call's first read.
    transport->setHandler([&](const api::HttpRequest& r) -> core::Result<api::HttpResponse> {
      if (r.method == "GET") {
        fresh.requestStop();
        return api::HttpResponse{200, core::json::encode(api::DeploymentDetailResponse{running()})};
      }
      return api::HttpResponse{200, core::json::encode(api::DeploymentDetailResponse{running()})};
    });
    mcp::ServiceTools t = tools(mcp::Access::yes);
    mcp::ToolCall c = call(name);
    c.cancellation = &fresh;
    mcp::Prepared prepared = t.prepare(c);
    if (auto* plan = std::get_if<mcp::ChangePlan>(&prepared)) (void)plan->act();
    EXPECT_EQ(changes(), 0);
  }
}

TEST_F(ToolsTest, ACancelBetweenTheQuestionAndTheChangeSendsNoChange) {
  for (const char* name : {"zqv_stop", "zqv_destroy"}) {
    SCOPED_TRACE(name);
    transport = std::make_shared<testing_support::FakeTransport>();
    transport->setHandler([](const api::HttpRequest&) -> core::Result<api::HttpResponse> {
      return api::HttpResponse{200, core::json::encode(api::DeploymentDetailResponse{running()})};
    });
    core::StopToken fresh;
    mcp::ServiceTools t = tools(mcp::Access::ask);
    mcp::ToolCall c = call(name);
    c.cancellation = &fresh;
    mcp::Prepared prepared = t.prepare(c);
    auto* plan = std::get_if<mcp::ChangePlan>(&prepared);
    ASSERT_NE(plan, nullptr);
    fresh.requestStop();
    (void)plan->act();
    EXPECT_EQ(changes(), 0);
    EXPECT_EQ(transport->requestCount(), 1u);  // the read before the question
  }
}

}  // namespace
