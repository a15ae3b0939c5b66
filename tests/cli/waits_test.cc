/*
 * Checks the deployment wait logic in two ways: through its pure helpers, and through
 * waitForRuntime driven by a fake clock and a scripted transport. The completion tests,
 * deploymentStage and staleProvisioningJob are checked with tables of hand-built records. Each
 * wait-loop test queues replies or installs a handler and runs the wait with a timeout. It then
 * compares the requests sent, the sleeps taken, the progress written to the error stream and the
 * WaitResult returned. The fake clock moves only when the wait sleeps, so every timeline is exact,
 * with cycles at 0, 5, 10 s and so on. The hooks tests give the wait a progress callback and a
 * stop token, and run waits on separate threads against one shared client.
 */
#include "cli/waits.h"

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

// --- completion tests ------------------------------------------------------

struct CompletionCase {
  std::string name;
  // Called with the record, it yields a Result<bool>: a value says whether the wait is done, while
  // an error ends the wait with that message.
  cli::CompletionTest test;
  api::Deployment record;
  // Checked only when error is empty; a case with an error expects the Result to hold no value at
  // all.
  bool complete;
  std::string error;  // non-empty: the test must fail with exactly this
};

// Starts every record with ID dep-1, the ID that appears in each expected message, and lets edit
// set only the fields a case is about, so the rest stay default.
api::Deployment with(std::function<void(api::Deployment&)> edit) {
  api::Deployment d;
  d.ID = "dep-1";
  edit(d);
  return d;
}

// The order of signals matters. For runtimeReady and stopped, a failed provider job outranks a
// state or status that would otherwise complete. The failure text is the stage, then the error; a
// blank (whitespace-only) error falls back to the message, and if both are blank nothing follows
// the colon. Matching of states and statuses is exact, so different capitalisation is not
// recognised.
TEST(CompletionTests, DecideInTheirOrder) {
  const std::vector<CompletionCase> cases = {
      {"runtime: failed job wins over a ready state", cli::runtimeReady,
       with([](auto& d) {
         d.State = "provider_infrastructure_ready";
         d.ProviderJob = job("failed", "installing_core", "Installing", "disk full");
       }),
       false, "deployment dep-1 failed at installing_core: disk full"},
      {"runtime: blank error falls back to message", cli::runtimeReady,
       with([](auto& d) { d.ProviderJob = job("failed", "launching_aws_instance", "No capacity", "  \t"); }), false,
       "deployment dep-1 failed at launching_aws_instance: No capacity"},
      {"runtime: blank error and message end with colon", cli::runtimeReady,
       with([](auto& d) { d.ProviderJob = job("failed", "queued", " ", ""); }), false,
       "deployment dep-1 failed at queued: "},
      {"runtime: ready state", cli::runtimeReady, with([](auto& d) { d.State = "provider_infrastructure_ready"; }),
       true, ""},
      {"runtime: attach verified state", cli::runtimeReady, with([](auto& d) { d.State = "attach_verified"; }), true,
       ""},
      {"runtime: job succeeded at ready stage", cli::runtimeReady,
       with([](auto& d) { d.ProviderJob = job("succeeded", "provider_infrastructure_ready"); }), true, ""},
      {"runtime: job succeeded at another stage", cli::runtimeReady,
       with([](auto& d) { d.ProviderJob = job("succeeded", "stopped"); }), false, ""},
      {"runtime: case matters", cli::runtimeReady, with([](auto& d) { d.State = "Provider_Infrastructure_Ready"; }),
       false, ""},
      {"attach: failed attach job", cli::attachVerified,
       with([](auto& d) {
         // For attachVerified, a failed attach test job is an error even with AttachVerified set.
         // Here the error is empty, so the message follows the stage. A failed provider job alone
         // is not this test's concern and yields plain false.
         d.AttachVerified = true;
         d.AttachTestJob = job("failed", "registering_ue", "Registering", "");
       }),
       false, "deployment dep-1 is ready, but attach verification failed at registering_ue: Registering"},
      {"attach: failed provider job is not its business", cli::attachVerified,
       with([](auto& d) { d.ProviderJob = job("failed", "installing_core", "x"); }), false, ""},
      {"attach: verified", cli::attachVerified, with([](auto& d) { d.AttachVerified = true; }), true, ""},
      {"stopped: failed provider job", cli::stopped,
       with([](auto& d) {
         // For stopped, either a stopped service status or a job at stage stopped completes, even
         // while that job is still running. A failed job beats both.
         d.ServiceStatus = "stopped";
         d.ProviderJob = job("failed", "stopping_aws_instance", "Stopping", "timeout");
       }),
       false, "deployment dep-1 stop failed at stopping_aws_instance: timeout"},
      {"stopped: service status", cli::stopped, with([](auto& d) { d.ServiceStatus = "stopped"; }), true, ""},
      {"stopped: job stage", cli::stopped, with([](auto& d) { d.ProviderJob = job("running", "stopped"); }), true, ""},
      {"stopped: capital S is another word", cli::stopped, with([](auto& d) { d.ServiceStatus = "Stopped"; }), false,
       ""},
      {"stopped: still stopping", cli::stopped,
       with([](auto& d) { d.ProviderJob = job("running", "stopping_aws_instance"); }), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs its own completion function, so cases for different tests can share one
    // table.
    const core::Result<bool> got = c.test(c.record);
    // An expected error must match the whole message. Otherwise an unexpected error is printed
    // through the assertion to show why it failed.
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, c.error);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(*got, c.complete);
    }
  }
}

// --- stage text ------------------------------------------------------------

TEST(DeploymentStage, PicksTheJobThatIsUnderWay) {
  struct Case {
    std::string name;
    api::Deployment record;
    std::string stage;
  };
  // deploymentStage shows an attach job that has not succeeded, then falls back to the provider
  // job, as "[stage] message". The stage stands in for a blank message, while a message with text
  // is kept exactly, spaces included. With no jobs it uses the lifecycle detail, then the state,
  // then the word waiting.
  const std::vector<Case> cases = {
      {"attach job in progress", with([](auto& d) {
         d.ProviderJob = job("succeeded", "provider_infrastructure_ready", "Ready");
         d.AttachTestJob = job("running", "registering_ue", "Registering UE");
       }),
       "[registering_ue] Registering UE"},
      {"failed attach job still shows", with([](auto& d) { d.AttachTestJob = job("failed", "registering_ue", ""); }),
       "[registering_ue] registering_ue"},
      {"succeeded attach job gives way to the provider job", with([](auto& d) {
         d.ProviderJob = job("running", "stopping_aws_instance", "Stopping the instance");
         d.AttachTestJob = job("succeeded", "attach_verified", "Verified");
       }),
       "[stopping_aws_instance] Stopping the instance"},
      {"blank message uses the stage", with([](auto& d) { d.ProviderJob = job("queued", "queued", "  "); }),
       "[queued] queued"},
      {"message kept untrimmed", with([](auto& d) { d.ProviderJob = job("queued", "queued", " Waiting "); }),
       "[queued]  Waiting "},
      {"no jobs: lifecycle detail", with([](auto& d) {
         // Both fields are set here to show that the lifecycle detail outranks the state.
         d.lifecycle.Detail = "Booting";
         d.State = "provisioning";
       }),
       "Booting"},
      {"no jobs: state", with([](auto& d) { d.State = "provisioning"; }), "provisioning"},
      {"no jobs, nothing else", with([](auto&) {}), "waiting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cli::deploymentStage(c.record), c.stage);
  }
}

// --- stale worker ----------------------------------------------------------

TEST(StaleProvisioningJob, NeedsARunningCheckMoreThanFiveMinutesOld) {
  const auto now = cli_test::startWall();  // 2026-03-01T12:00:00Z
  struct Case {
    std::string name;
    std::string updatedAt;
    std::optional<api::JobSummary> job;
    bool stale;
  };
  // Only a running job at checking_hosted_status can be stale. Queued jobs, other stages and a
  // missing job never are, however old the stamp.
  const auto checking = job("running", "checking_hosted_status");
  // Stale means updatedAt lies strictly more than 300 s before now: 11:55:00Z is exactly 300 s and
  // not stale, while 11:54:59.999999999Z is stale. Digits beyond nanoseconds are cut, so
  // .0000000009 reads as exactly 300 s. Offsets are subtracted, so 13:54:59+02:00 and
  // 06:24:59-05:30 are both 11:54:59Z. A stamp that fails the strict format, with T, an upper-case
  // Z or colon offset and real calendar values, is never stale.
  const std::vector<Case> cases = {
      {"301 s old", "2026-03-01T11:54:59Z", checking, true},
      {"exactly 300 s old", "2026-03-01T11:55:00Z", checking, false},
      {"one nanosecond more than 300 s", "2026-03-01T11:54:59.999999999Z", checking, true},
      {"fraction beyond nanoseconds is cut", "2026-03-01T11:55:00.0000000009Z", checking, false},
      {"millisecond fraction", "2026-03-01T11:54:59.999Z", checking, true},
      {"positive offset", "2026-03-01T13:54:59+02:00", checking, true},
      {"positive offset, 300 s", "2026-03-01T13:55:00+02:00", checking, false},
      {"negative offset", "2026-03-01T06:24:59-05:30", checking, true},
      {"older by a day", "2026-02-28T12:00:00Z", checking, true},
      {"queued job", "2026-02-28T12:00:00Z", job("queued", "checking_hosted_status"), false},
      {"another stage", "2026-02-28T12:00:00Z", job("running", "installing_core"), false},
      {"no job", "2026-02-28T12:00:00Z", std::nullopt, false},
      {"not a time stamp", "yesterday", checking, false},
      {"empty", "", checking, false},
      {"no zone", "2026-02-28T12:00:00", checking, false},
      {"lower-case z", "2026-02-28T12:00:00z", checking, false},
      {"space for T", "2026-02-28 12:00:00Z", checking, false},
      {"offset without colon", "2026-02-28T12:00:00+0200", checking, false},
      {"dot without digits", "2026-02-28T12:00:00.Z", checking, false},
      {"no such day", "2026-02-30T12:00:00Z", checking, false},
      {"hour 24", "2026-02-28T24:00:00Z", checking, false},
      {"trailing text", "2026-02-28T12:00:00Zx", checking, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only UpdatedAt and ProviderJob vary; every other field keeps its default.
    api::Deployment d;
    d.UpdatedAt = c.updatedAt;
    d.ProviderJob = c.job;
    EXPECT_EQ(cli::staleProvisioningJob(d, now), c.stale);
  }
}

// --- the wait loop ---------------------------------------------------------

std::string pollURL(const api::Deployment& d) {
  // A poll is a GET of the deployment carrying the held record's updatedAt as an escaped query
  // parameter. In these tests a 204 reply leaves the held record in place, so the next poll
  // repeats the same URL.
  return "GET https://svc.test/api/v1/deployments/" + d.ID + "?updatedAt=" + api::escapeQueryComponent(d.UpdatedAt);
}

// The completion test runs on the starting record before anything else, so a record that is
// already done costs no sleep, request or progress line.
TEST(WaitForDeployment, ARecordAlreadyDoneReturnsAtOnceWithoutARequest) {
  Harness h;
  api::Deployment d = launching();
  d.State = "provider_infrastructure_ready";
  const cli::WaitResult r = cli::waitForRuntime(h.ctx, h.client, d, 30min);
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(r.deployment.State, "provider_infrastructure_ready");
  EXPECT_EQ(h.transport->requestCount(), 0u);
  EXPECT_EQ(h.err.str(), "");
  EXPECT_TRUE(h.clock.sleeps.empty());
}

// A failure on the starting record is returned before the first progress line, so the completion
// check comes before any printing.
TEST(WaitForDeployment, AStartingFailedJobFailsBeforeAnyPoll) {
  Harness h;
  api::Deployment d = launching();
  d.ProviderJob = job("failed", "launching_aws_instance", "Launching", "no capacity");
  const cli::WaitResult r = cli::waitForRuntime(h.ctx, h.client, d, 30min);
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
  // Replies are consumed in order. The poll at 5 s gets checking, the one at 10 s gets 204 and
  // keeps checking, and the one at 15 s gets ready, which ends the wait.
  h.transport->reply(200, cli_test::detailBody(checking));
  h.transport->reply(204);
  h.transport->reply(200, cli_test::detailBody(ready));

  const cli::WaitResult r = cli::waitForRuntime(h.ctx, h.client, start, 30min);
  ASSERT_TRUE(r.status.has_value()) << r.status.error().message;
  EXPECT_EQ(r.deployment.UpdatedAt, ready.UpdatedAt);
  // Each poll carries the updatedAt of the record held at the time.
  EXPECT_EQ(h.requestLines(), (std::vector<std::string>{pollURL(start), pollURL(checking), pollURL(checking)}));
  // A line is printed at 0 s and for the change seen at 5 s. The unchanged stage at 10 s is not
  // repeated, and the ready record ends the wait without a line of its own.
  EXPECT_EQ(h.err.str(),
            "dep-1: [installing_core] Installing the core\n"
            "dep-1: [checking_hosted_status] Checking hosted status\n");
  // One 5 s sleep comes before each poll, so three polls take three sleeps.
  EXPECT_EQ(h.clock.sleeps, (std::vector<std::chrono::nanoseconds>{5s, 5s, 5s}));
}

TEST(WaitForDeployment, TimesOutAfterOneCycleWithAOneSecondTimeout) {
  Harness h;
  const api::Deployment d = launching();
  // This queued reply is never consumed, because the only poll falls past the deadline.
  h.transport->reply(204);
  const cli::WaitResult r = cli::waitForRuntime(h.ctx, h.client, d, 1s);
  ASSERT_FALSE(r.status.has_value());
  // On time-out the status carries an OPERATION_TIMEOUT message naming the command that resumes
  // the wait, and the held record still comes back.
  EXPECT_EQ(r.status.error().message,
            "OPERATION_TIMEOUT: deployment dep-1 remains active; continue with `zqv operations wait dep-1`");
  EXPECT_EQ(r.deployment.ID, "dep-1");
  EXPECT_EQ(h.err.str(), "dep-1: [installing_core] Installing the core\n");
  // The poll that would follow the sleep falls past the deadline: a request
  // gets at most the time left, so it is not sent and the wait times out.
  EXPECT_EQ(h.requestLines(), std::vector<std::string>{});
  EXPECT_EQ(h.clock.sleeps, std::vector<std::chrono::nanoseconds>{5s});
}

TEST(WaitForDeployment, TheDeadlineItselfIsNotPast) {
  // A timeout of exactly one cycle: at 5 s the deadline is reached but not
  // passed, so the poll then goes out (with the least time there is) and a
  // second cycle runs; its poll at 10 s would be past the deadline.
  Harness h;
  const api::Deployment d = launching();
  // The handler answers every request with 204, however many the wait sends.
  h.transport->setHandler([](const api::HttpRequest&) { return core::Result<api::HttpResponse>(api::HttpResponse{204, ""}); });
  const cli::WaitResult r = cli::waitForRuntime(h.ctx, h.client, d, 5s);
  ASSERT_FALSE(r.status.has_value());
  EXPECT_EQ(r.end, cli::WaitEnd::timedOut);
  EXPECT_EQ(h.transport->requestCount(), 1u);
  // Two 5 s sleeps: the second cycle still sleeps, and only then finds its poll past the deadline.
  EXPECT_EQ(h.clock.elapsed(), 10s);
}

// Each poll gets at most the time left, and a poll cut short by the
// deadline ends the wait as the deadline does: a time-out, with its message.
TEST(WaitForDeployment, APollCutByTheDeadlineIsTheTimeOut) {
  Harness h;
  const api::Deployment d = launching();
  h.transport->setHandler([](const api::HttpRequest& req) -> core::Result<api::HttpResponse> {
    // Every request fails as if its own timeout ran out. Because deadlineReached marks the error,
    // the wait reports a time-out rather than passing the transport's message through.
    return core::fail(api::deadlineReached("Get \"" + req.url + "\": Timeout was reached"));
  });
  const cli::WaitResult r = cli::waitForRuntime(h.ctx, h.client, d, 8s);
  EXPECT_EQ(r.end, cli::WaitEnd::timedOut);
  ASSERT_FALSE(r.status.has_value());
  EXPECT_EQ(r.status.error().message,
            "OPERATION_TIMEOUT: deployment dep-1 remains active; continue with `zqv operations wait dep-1`");
  EXPECT_EQ(r.deployment.ID, "dep-1");
  ASSERT_EQ(h.transport->requestCount(), 1u);
  // With an 8 s timeout, the poll after the first 5 s sleep has 3 s left, and that becomes its
  // request timeout.
  EXPECT_EQ(h.transport->lastRequest().timeout, 3s) << "the poll at 5 s had 3 s left";
}

// A stop raised while a poll waits for a service that never answers
// abandons the poll and ends the wait as stopped.
TEST(WaitForDeployment, AStopAbandonsAPollInFlight) {
  Harness h;
  // stall leaves requests unanswered, so the waiting thread blocks inside its first poll until the
  // stop is raised.
  h.transport->stall();
  core::StopToken stop;
  cli::WaitHooks hooks;
  hooks.stop = &stop;
  cli::WaitResult r;
  std::thread waiting([&] { r = cli::waitForRuntime(h.ctx, h.client, launching(), 30min, hooks); });
  // Raising the stop only after the request has arrived makes the test cover a stop during the
  // poll, not the check before it.
  h.transport->waitForRequests(1);
  // The request carries the hooks' stop token, which is what lets the transport abandon it.
  EXPECT_EQ(h.transport->lastRequest().stop, &stop);
  stop.requestStop();
  waiting.join();
  EXPECT_EQ(r.end, cli::WaitEnd::stopped);
  EXPECT_EQ(r.deployment.ID, "dep-1");
  EXPECT_EQ(h.transport->requestCount(), 1u);
}

TEST(WaitForDeployment, RepeatsAnUnchangedLineEveryThirtySeconds) {
  Harness h;
  const api::Deployment d = launching();
  h.transport->setHandler([](const api::HttpRequest&) { return core::Result<api::HttpResponse>(api::HttpResponse{204, ""}); });
  // 60 s holds twelve 5 s cycles after the one at 0 s. Every reply is 204, so the stage never
  // changes and is only reprinted once 30 s have passed since it was last shown.
  const cli::WaitResult r = cli::waitForRuntime(h.ctx, h.client, d, 60s);
  ASSERT_FALSE(r.status.has_value());
  EXPECT_TRUE(r.status.error().message.starts_with("OPERATION_TIMEOUT: "));
  // Cycles at 0, 5, ..., 60 s; the line shows at 0, 30 and 60 s; the polls
  // go at 5, ..., 60 s (none past the deadline).
  const std::string line = "dep-1: [installing_core] Installing the core\n";
  EXPECT_EQ(h.err.str(), line + line + line);
  const auto lines = h.requestLines();
  EXPECT_EQ(lines.size(), 12u);
  for (const auto& l : lines) EXPECT_EQ(l, pollURL(d));
}

// Each poll returns a newer record with a new message, so every cycle's stage text differs and
// each one is printed.
TEST(WaitForDeployment, PrintsEveryChangeOfStage) {
  Harness h;
  api::Deployment d = launching();
  int n = 0;
  h.transport->setHandler([&](const api::HttpRequest&) {
    api::Deployment next = d;
    // n counts the polls, so each record gets a distinct updatedAt one second later than the last.
    next.UpdatedAt = "2026-03-01T12:00:0" + std::to_string(++n) + "Z";
    next.ProviderJob->Message = "step " + std::to_string(n);
    return core::Result<api::HttpResponse>(api::HttpResponse{200, cli_test::detailBody(next)});
  });
  // A 10 s timeout gives polls at 5 and 10 s, so two step lines follow the starting one.
  const cli::WaitResult r = cli::waitForRuntime(h.ctx, h.client, d, 10s);
  ASSERT_FALSE(r.status.has_value());
  EXPECT_EQ(h.err.str(),
            "dep-1: [installing_core] Installing the core\n"
            "dep-1: [installing_core] step 1\n"
            "dep-1: [installing_core] step 2\n");
  // The last record is that of the last poll before the deadline (10 s).
  EXPECT_EQ(r.deployment.ProviderJob->Message, "step 2");
}

// An error reply ends the wait at once with its body as "CODE: message". The record returned is
// the one from the last successful poll, not the starting one.
TEST(WaitForDeployment, AFailedPollEndsTheWaitWithTheLastRecord) {
  Harness h;
  const api::Deployment d = launching();
  api::Deployment newer = d;
  newer.UpdatedAt = "2026-03-01T12:00:05Z";
  newer.ProviderJob->Message = "Still installing";
  h.transport->reply(200, cli_test::detailBody(newer));
  h.transport->reply(503, R"({"code":"UNAVAILABLE","message":"try later"})");
  const cli::WaitResult r = cli::waitForRuntime(h.ctx, h.client, d, 30min);
  ASSERT_FALSE(r.status.has_value());
  EXPECT_EQ(r.status.error().message, "UNAVAILABLE: try later");
  EXPECT_EQ(r.deployment.UpdatedAt, newer.UpdatedAt);
  EXPECT_EQ(h.transport->requestCount(), 2u);
}

TEST(WaitForDeployment, ProgressOnATerminalCannotCarryEscapes) {
  Harness h;
  // A terminal output must strip the escape character from the job message, while the text before
  // the message stays unchanged.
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
  // The job is placed at the one stage staleProvisioningJob can flag; callers vary only updatedAt.
  api::Deployment d = launching();
  d.UpdatedAt = std::move(updatedAt);
  d.ProviderJob = job("running", "checking_hosted_status", "Checking hosted status");
  return d;
}

int resumeCount(const Harness& h) {
  int n = 0;
  for (const auto& r : h.transport->requests()) {
    // Counts only resume POSTs for dep-1; polls and any other request are ignored.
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
      // The resume answers with the unchanged record, and every poll answers 204.
      if (req.method == "POST") return core::Result<api::HttpResponse>(api::HttpResponse{200, cli_test::detailBody(d)});
      return core::Result<api::HttpResponse>(api::HttpResponse{204, ""});
    });
    (void)cli::waitForRuntime(h.ctx, h.client, d, 1s);
    EXPECT_EQ(resumeCount(h), c.resumes);
    // The notice must appear exactly when a resume is sent, never for a record that is not stale.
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
  // 40 s gives polls from 5 to 40 s. The record looks stale on every cycle, yet a resume is sent
  // only for an updatedAt not resumed before.
  const cli::WaitResult r = cli::waitForRuntime(h.ctx, h.client, first, 40s);
  ASSERT_FALSE(r.status.has_value());
  // The stage text at 20 s equals the line already shown, so only the notice prints then.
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

// With resumeStaleWorker off, a stale record is reported through polling alone and no POST is
// sent.
TEST(WaitForDeployment, AWaitThatMayOnlyReadNeverResumes) {
  Harness h;
  const api::Deployment d = staleRecord("2026-03-01T11:50:00Z");
  h.transport->setHandler([](const api::HttpRequest&) { return core::Result<api::HttpResponse>(api::HttpResponse{204, ""}); });
  cli::WaitHooks readOnly;
  readOnly.resumeStaleWorker = false;
  const cli::WaitResult r = cli::waitForRuntime(h.ctx, h.client, d, 10s, readOnly);
  EXPECT_EQ(r.end, cli::WaitEnd::timedOut);
  for (const auto& req : h.transport->requests()) EXPECT_EQ(req.method, "GET") << req.url;
  EXPECT_EQ(h.transport->requestCount(), 2u);  // the polls at 5 and 10 s
}

// A failed resume neither ends the wait nor counts as done. The same updatedAt is therefore
// resumed again on every cycle, while the wait itself ends only at the timeout.
TEST(WaitForDeployment, AFailedResumeIsRetriedOnTheNextCycle) {
  Harness h;
  const api::Deployment d = staleRecord("2026-03-01T11:50:00Z");
  h.transport->setHandler([](const api::HttpRequest& req) {
    if (req.method == "POST") {
      return core::Result<api::HttpResponse>(api::HttpResponse{500, R"({"code":"INTERNAL","message":"boom"})"});
    }
    return core::Result<api::HttpResponse>(api::HttpResponse{204, ""});
  });
  const cli::WaitResult r = cli::waitForRuntime(h.ctx, h.client, d, 10s);
  ASSERT_FALSE(r.status.has_value());
  EXPECT_TRUE(r.status.error().message.starts_with("OPERATION_TIMEOUT: ")) << r.status.error().message;
  EXPECT_EQ(resumeCount(h), 3);  // at 0, 5 and 10 s
  // The failed resumes give no record, and the polls answer 204, so the starting record is still
  // the one held.
  EXPECT_EQ(r.deployment.UpdatedAt, d.UpdatedAt);
}

}  // namespace

// --- hooks: progress and stop ------------------------------------------------

namespace hooks_test {

// Lines and elapsed times are kept side by side, one entry per report, so a test can check both
// the text and when it came.
struct Seen {
  std::vector<std::string> lines;
  std::vector<std::chrono::nanoseconds> elapsed;
};

// seen is captured by reference and must outlive the wait. The stop token, if given, is passed
// through as is, after the progress callback in the braced order WaitHooks takes.
cli::WaitHooks recordInto(Seen& seen, const core::StopToken* stop = nullptr) {
  return {[&seen](const cli::Progress& p) {
            seen.lines.push_back(p.line());
            seen.elapsed.push_back(p.elapsed);
          },
          stop};
}

// With a progress hook set, the wait writes nothing itself. It reports every cycle, unchanged
// stages included, plus the stale notice, each with its elapsed time.
TEST(WaitHooks, EveryCycleIsReportedAndNothingIsWrittenByTheWait) {
  Harness h;
  const api::Deployment d = staleRecord("2026-03-01T11:50:00Z");
  h.transport->setHandler([&](const api::HttpRequest& req) {
    if (req.method == "POST") return core::Result<api::HttpResponse>(api::HttpResponse{200, cli_test::detailBody(d)});
    return core::Result<api::HttpResponse>(api::HttpResponse{204, ""});
  });
  Seen seen;
  const cli::WaitResult r = cli::waitForRuntime(h.ctx, h.client, d, 10s, recordInto(seen));
  EXPECT_EQ(r.end, cli::WaitEnd::timedOut);
  const std::string stale = "dep-1: stale worker detected; safely resuming the existing operation";
  const std::string stage = "dep-1: [checking_hosted_status] Checking hosted status";
  // The same stage on every poll is reported every time: the caller decides what to show.
  EXPECT_EQ(seen.lines, (std::vector<std::string>{stale, stage, stage, stage}));
  // The notice and the first stage both come at 0 s, then one report follows each poll at 5 and 10
  // s.
  EXPECT_EQ(seen.elapsed, (std::vector<std::chrono::nanoseconds>{0s, 0s, 5s, 10s}));
  EXPECT_EQ(h.err.str(), "");
}

TEST(WaitHooks, ARaisedStopEndsTheWaitBeforeItsNextRequest) {
  struct Case {
    std::string name;
    int stopAtReport;  // the stop is raised from the n-th progress report
    std::size_t requests;
  };
  // A stop raised in the first report (0 s) ends the wait before any poll. A stop raised in the
  // second (after the 5 s poll) ends it before the next request. No report follows the stop, and
  // the status holds no value.
  for (const Case& c : {Case{"before the first sleep", 1, 0}, Case{"after one poll", 2, 1}}) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.transport->setHandler([](const api::HttpRequest&) { return core::Result<api::HttpResponse>(api::HttpResponse{204, ""}); });
    core::StopToken stop;
    int reports = 0;
    cli::WaitHooks hooks{[&](const cli::Progress&) {
                           if (++reports == c.stopAtReport) stop.requestStop();
                         },
                         &stop};
    const cli::WaitResult r = cli::waitForRuntime(h.ctx, h.client, launching(), 30min, hooks);
    EXPECT_EQ(r.end, cli::WaitEnd::stopped);
    EXPECT_FALSE(r.status.has_value());
    EXPECT_EQ(r.deployment.ID, "dep-1");
    EXPECT_EQ(h.transport->requestCount(), c.requests);
    EXPECT_EQ(reports, c.stopAtReport);
  }
}

TEST(WaitHooks, AStopFromAnotherThreadWakesARealSleepAtOnce) {
  // Were the sleep not woken, this would sleep for a day and the test
  // runner would end it.
  core::StopToken stop;
  bool stopped = false;
  // ThreadSleeper sleeps on the real clock but returns true as soon as the token is raised. The
  // stop may land before or during the sleep, and either way the call must return at once.
  std::thread sleeper([&] { stopped = core::ThreadSleeper().sleepUnlessStopped(24h, stop); });
  stop.requestStop();
  sleeper.join();
  EXPECT_TRUE(stopped);
}

TEST(WaitHooks, WaitsOnSeveralThreadsKeepToTheirOwnHooks) {
  // One client for both, as the tool server has; each wait has its own
  // clock, hooks and stop signal.
  auto transport = std::make_shared<testing_support::FakeTransport>();
  // One client and one transport are shared by both waits; everything else is per run.
  const api::Client client(std::string(cli_test::kServiceURL), "tok", transport);
  api::Deployment ready = launching("dep-b");
  ready.UpdatedAt = "2026-03-01T12:00:05Z";
  ready.State = "provider_infrastructure_ready";
  transport->setHandler([&](const api::HttpRequest& req) {
    // Polls for dep-b get its ready record; every other request, that is dep-a's polls, gets 204.
    if (req.url.find("/dep-b?") != std::string::npos) {
      return core::Result<api::HttpResponse>(api::HttpResponse{200, cli_test::detailBody(ready)});
    }
    return core::Result<api::HttpResponse>(api::HttpResponse{204, ""});
  });

  struct Run {
    cli_test::Harness h;
    Seen seen;
    core::StopToken stop;
    cli::WaitResult result;
  };
  // Each run has its own harness, and so its own fake clock, streams and stop token.
  Run a, b;
  std::thread first([&] {
    cli::WaitHooks hooks = recordInto(a.seen, &a.stop);
    auto record = hooks.progress;
    // Wraps the recording callback so that a raises its own stop on its third report. That comes
    // at 10 s, after the polls at 5 and 10 s, so a sends no third poll.
    hooks.progress = [&, record](const cli::Progress& p) {
      record(p);
      if (a.seen.lines.size() == 3) a.stop.requestStop();
    };
    a.result = cli::waitForRuntime(a.h.ctx, client, launching("dep-a"), 30min, hooks);
  });
  std::thread second([&] { b.result = cli::waitForRuntime(b.h.ctx, client, launching("dep-b"), 30min, recordInto(b.seen, &b.stop)); });
  first.join();
  second.join();

  EXPECT_EQ(a.result.end, cli::WaitEnd::stopped);
  // Three reports of the same stage: a hook sees every cycle, not only changes.
  EXPECT_EQ(a.seen.lines, std::vector<std::string>(3, "dep-a: [installing_core] Installing the core"));
  // b completes on its single poll and reports only its starting stage; a's stop never reaches it.
  EXPECT_EQ(b.result.end, cli::WaitEnd::complete);
  EXPECT_EQ(b.seen.lines, std::vector<std::string>{"dep-b: [installing_core] Installing the core"});
  // dep-a: the polls after the first two reports; dep-b: one poll.
  EXPECT_EQ(transport->requestCount(), 3u);
}

}  // namespace hooks_test
