#include "cli/progress.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/stop.h"

#include "cli_harness.h"

namespace {

using namespace std::chrono_literals;
using cli_test::Harness;
using cli_test::job;
using cli_test::launching;

// The wait loop as zqv's commands run it: with --timeout and progress lines
// on standard error. The loop's own rules are tested in tests/ops.

// --- the wait loop ---------------------------------------------------------

std::string pollURL(const api::Deployment& d) {
  return "GET https://svc.test/api/v1/deployments/" + d.ID + "?updatedAt=" + api::escapeQueryComponent(d.UpdatedAt);
}

TEST(WaitForDeployment, ARecordAlreadyDoneReturnsAtOnceWithoutARequest) {
  Harness h;
  api::Deployment d = launching();
  d.State = "provider_infrastructure_ready";
  const ops::WaitResult r = cli::waitForRuntime(h.ctx, h.client, d, 30min);
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(r.deployment.State, "provider_infrastructure_ready");
  EXPECT_EQ(h.transport->requestCount(), 0u);
  EXPECT_EQ(h.err.str(), "");
  EXPECT_TRUE(h.clock.sleeps.empty());
}

TEST(WaitForDeployment, AStartingFailedJobFailsBeforeAnyPoll) {
  Harness h;
  api::Deployment d = launching();
  d.ProviderJob = job("failed", "launching_aws_instance", "Launching", "no capacity");
  const ops::WaitResult r = cli::waitForRuntime(h.ctx, h.client, d, 30min);
  ASSERT_FALSE(r.status.has_value());
  EXPECT_EQ(r.status.error().message, "deployment dep-1 failed at launching_aws_instance: no capacity");
  EXPECT_EQ(h.transport->requestCount(), 0u);
  EXPECT_EQ(h.err.str(), "");
}

TEST(WaitForDeployment, FollowsTheRecordUntilDone) {
  Harness h;
  api::Deployment start = launching();
  api::Deployment checking = start;
  checking.UpdatedAt = "2026-03-01T12:00:04.000Z";
  checking.ProviderJob = job("running", "checking_hosted_status", "Checking hosted status");
  api::Deployment ready = checking;
  ready.UpdatedAt = "2026-03-01T12:00:09.000Z";
  ready.State = "provider_infrastructure_ready";
  ready.ProviderJob = job("succeeded", "provider_infrastructure_ready", "Ready");
  h.transport->reply(200, cli_test::detailBody(checking));
  h.transport->reply(204);
  h.transport->reply(200, cli_test::detailBody(ready));

  const ops::WaitResult r = cli::waitForRuntime(h.ctx, h.client, start, 30min);
  ASSERT_TRUE(r.status.has_value()) << r.status.error().message;
  EXPECT_EQ(r.deployment.UpdatedAt, ready.UpdatedAt);
  // Each poll carries the updatedAt of the record held at the time.
  EXPECT_EQ(h.requestLines(), (std::vector<std::string>{pollURL(start), pollURL(checking), pollURL(checking)}));
  EXPECT_EQ(h.err.str(),
            "dep-1: [installing_core] Installing the core\n"
            "dep-1: [checking_hosted_status] Checking hosted status\n");
  EXPECT_EQ(h.clock.sleeps, (std::vector<std::chrono::nanoseconds>{5s, 5s, 5s}));
}

TEST(WaitForDeployment, TimesOutAfterOneCycleWithAOneSecondTimeout) {
  Harness h;
  const api::Deployment d = launching();
  h.transport->reply(204);
  const ops::WaitResult r = cli::waitForRuntime(h.ctx, h.client, d, 1s);
  ASSERT_FALSE(r.status.has_value());
  EXPECT_EQ(r.status.error().message,
            "OPERATION_TIMEOUT: deployment dep-1 remains active; continue with `zqv operations wait dep-1`");
  EXPECT_EQ(r.deployment.ID, "dep-1");
  EXPECT_EQ(h.err.str(), "dep-1: [installing_core] Installing the core\n");
  EXPECT_EQ(h.requestLines(), std::vector<std::string>{pollURL(d)});
  EXPECT_EQ(h.clock.sleeps, std::vector<std::chrono::nanoseconds>{5s});
}

TEST(WaitForDeployment, TheDeadlineItselfIsNotPast) {
  // A timeout of exactly one cycle: at 5 s the deadline is reached but not
  // passed, so a second cycle runs.
  Harness h;
  const api::Deployment d = launching();
  h.transport->setHandler([](const api::HttpRequest&) { return core::Result<api::HttpResponse>(api::HttpResponse{204, ""}); });
  const ops::WaitResult r = cli::waitForRuntime(h.ctx, h.client, d, 5s);
  ASSERT_FALSE(r.status.has_value());
  EXPECT_EQ(h.transport->requestCount(), 2u);
  EXPECT_EQ(h.clock.elapsed(), 10s);
}

TEST(WaitForDeployment, RepeatsAnUnchangedLineEveryThirtySeconds) {
  Harness h;
  const api::Deployment d = launching();
  h.transport->setHandler([](const api::HttpRequest&) { return core::Result<api::HttpResponse>(api::HttpResponse{204, ""}); });
  const ops::WaitResult r = cli::waitForRuntime(h.ctx, h.client, d, 60s);
  ASSERT_FALSE(r.status.has_value());
  EXPECT_TRUE(r.status.error().message.starts_with("OPERATION_TIMEOUT: "));
  // Cycles at 0, 5, ..., 60 s; the line shows at 0, 30 and 60 s.
  const std::string line = "dep-1: [installing_core] Installing the core\n";
  EXPECT_EQ(h.err.str(), line + line + line);
  const auto lines = h.requestLines();
  EXPECT_EQ(lines.size(), 13u);
  for (const auto& l : lines) EXPECT_EQ(l, pollURL(d));
}

TEST(WaitForDeployment, PrintsEveryChangeOfStage) {
  Harness h;
  api::Deployment d = launching();
  int n = 0;
  h.transport->setHandler([&](const api::HttpRequest&) {
    api::Deployment next = d;
    next.UpdatedAt = "2026-03-01T12:00:0" + std::to_string(++n) + "Z";
    next.ProviderJob->Message = "step " + std::to_string(n);
    return core::Result<api::HttpResponse>(api::HttpResponse{200, cli_test::detailBody(next)});
  });
  const ops::WaitResult r = cli::waitForRuntime(h.ctx, h.client, d, 10s);
  ASSERT_FALSE(r.status.has_value());
  EXPECT_EQ(h.err.str(),
            "dep-1: [installing_core] Installing the core\n"
            "dep-1: [installing_core] step 1\n"
            "dep-1: [installing_core] step 2\n");
  EXPECT_EQ(r.deployment.ProviderJob->Message, "step 3");
}

TEST(WaitForDeployment, AFailedPollEndsTheWaitWithTheLastRecord) {
  Harness h;
  const api::Deployment d = launching();
  api::Deployment newer = d;
  newer.UpdatedAt = "2026-03-01T12:00:05Z";
  newer.ProviderJob->Message = "Still installing";
  h.transport->reply(200, cli_test::detailBody(newer));
  h.transport->reply(503, R"({"code":"UNAVAILABLE","message":"try later"})");
  const ops::WaitResult r = cli::waitForRuntime(h.ctx, h.client, d, 30min);
  ASSERT_FALSE(r.status.has_value());
  EXPECT_EQ(r.status.error().message, "UNAVAILABLE: try later");
  EXPECT_EQ(r.deployment.UpdatedAt, newer.UpdatedAt);
  EXPECT_EQ(h.transport->requestCount(), 2u);
}

TEST(WaitForDeployment, ProgressOnATerminalCannotCarryEscapes) {
  Harness h;
  h.ctx.err = cli::Output(h.err, /*isTerminal=*/true);
  api::Deployment d = launching();
  d.ProviderJob->Message = "\x1b]0;owned\x07";
  h.transport->reply(204);
  (void)cli::waitForRuntime(h.ctx, h.client, d, 1s);
  EXPECT_EQ(h.err.str().find('\x1b'), std::string::npos) << h.err.str();
  EXPECT_TRUE(h.err.str().starts_with("dep-1: [installing_core] ")) << h.err.str();
}

// --- stale-worker resume -----------------------------------------------------

api::Deployment staleRecord(std::string updatedAt) {
  api::Deployment d = launching();
  d.UpdatedAt = std::move(updatedAt);
  d.ProviderJob = job("running", "checking_hosted_status", "Checking hosted status");
  return d;
}

int resumeCount(const Harness& h) {
  int n = 0;
  for (const auto& r : h.transport->requests()) {
    if (r.method == "POST" && r.url == "https://svc.test/api/v1/deployments/dep-1/resume") ++n;
  }
  return n;
}

TEST(WaitForDeployment, StaleThresholdIsStrictlyMoreThanFiveMinutes) {
  struct Case {
    std::string updatedAt;
    int resumes;
  };
  // The fake wall clock starts at 12:00:00Z; a one-second timeout allows
  // exactly one stale check.
  for (const Case& c : {Case{"2026-03-01T11:54:59Z", 1}, Case{"2026-03-01T11:55:00Z", 0}, Case{"not-a-time", 0}}) {
    SCOPED_TRACE(c.updatedAt);
    Harness h;
    const api::Deployment d = staleRecord(c.updatedAt);
    h.transport->setHandler([&](const api::HttpRequest& req) {
      if (req.method == "POST") return core::Result<api::HttpResponse>(api::HttpResponse{200, cli_test::detailBody(d)});
      return core::Result<api::HttpResponse>(api::HttpResponse{204, ""});
    });
    (void)cli::waitForRuntime(h.ctx, h.client, d, 1s);
    EXPECT_EQ(resumeCount(h), c.resumes);
    const bool announced =
        h.err.str().find("dep-1: stale worker detected; safely resuming the existing operation\n") != std::string::npos;
    EXPECT_EQ(announced, c.resumes == 1);
  }
}

TEST(WaitForDeployment, ResumesOncePerUpdatedAt) {
  Harness h;
  const api::Deployment first = staleRecord("2026-03-01T11:50:00Z");
  const api::Deployment second = staleRecord("2026-03-01T11:51:00Z");
  int polls = 0;
  h.transport->setHandler([&](const api::HttpRequest& req) {
    if (req.method == "POST") {
      // The resume answers with the same, still stale-looking record.
      const api::Deployment& current = polls < 4 ? first : second;
      return core::Result<api::HttpResponse>(api::HttpResponse{200, cli_test::detailBody(current)});
    }
    // Unchanged for three polls, then a newer record that still looks stale.
    if (++polls == 4) return core::Result<api::HttpResponse>(api::HttpResponse{200, cli_test::detailBody(second)});
    return core::Result<api::HttpResponse>(api::HttpResponse{204, ""});
  });
  const ops::WaitResult r = cli::waitForRuntime(h.ctx, h.client, first, 40s);
  ASSERT_FALSE(r.status.has_value());
  EXPECT_EQ(resumeCount(h), 2);
  const std::string notice = "dep-1: stale worker detected; safely resuming the existing operation\n";
  const std::string line = "dep-1: [checking_hosted_status] Checking hosted status\n";
  // Resume at 0 s; a new updatedAt arrives with the fourth poll (20 s) and is
  // resumed once more; the line repeats at 30 s.
  EXPECT_EQ(h.err.str(), notice + line + notice + line);
  // The resume body confirms the billable launch.
  for (const auto& req : h.transport->requests()) {
    if (req.method == "POST") {
      EXPECT_EQ(req.body.value_or(""), R"({"confirmBillableLaunch":true})");
    }
  }
}

TEST(WaitForDeployment, AWaitThatMayOnlyReadNeverResumes) {
  Harness h;
  const api::Deployment d = staleRecord("2026-03-01T11:50:00Z");
  h.transport->setHandler([](const api::HttpRequest&) { return core::Result<api::HttpResponse>(api::HttpResponse{204, ""}); });
  ops::WaitHooks readOnly;
  readOnly.resumeStaleWorker = false;
  const ops::WaitResult r = ops::waitForRuntime(h.client, d, cli::commandCall(h.ctx, 10s), readOnly);
  EXPECT_EQ(r.end, ops::WaitEnd::timedOut);
  for (const auto& req : h.transport->requests()) EXPECT_EQ(req.method, "GET") << req.url;
  EXPECT_EQ(h.transport->requestCount(), 3u);  // the polls at 5, 10 and 15 s
}

TEST(WaitForDeployment, AFailedResumeIsRetriedOnTheNextCycle) {
  Harness h;
  const api::Deployment d = staleRecord("2026-03-01T11:50:00Z");
  h.transport->setHandler([](const api::HttpRequest& req) {
    if (req.method == "POST") {
      return core::Result<api::HttpResponse>(api::HttpResponse{500, R"({"code":"INTERNAL","message":"boom"})"});
    }
    return core::Result<api::HttpResponse>(api::HttpResponse{204, ""});
  });
  const ops::WaitResult r = cli::waitForRuntime(h.ctx, h.client, d, 10s);
  ASSERT_FALSE(r.status.has_value());
  EXPECT_TRUE(r.status.error().message.starts_with("OPERATION_TIMEOUT: ")) << r.status.error().message;
  EXPECT_EQ(resumeCount(h), 3);  // at 0, 5 and 10 s
  EXPECT_EQ(r.deployment.UpdatedAt, d.UpdatedAt);
}

}  // namespace
