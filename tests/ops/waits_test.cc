// The wait loop's own rules: the completion tests, the stage text, the
// stale worker, and what a call hands a wait: its progress callback, its
// stop signal and its deadline, also against a service that answers slowly.
#include "ops/waits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/records_json.h"
#include "core/json.h"
#include "core/stop.h"
#include "ops/call.h"
#include "testing/fake_clock.h"
#include "testing/fake_transport.h"

namespace {

using namespace std::chrono_literals;
using testing_support::startWall;

constexpr std::string_view kServiceURL = "https://svc.test";

/// A fake clock and a client over a scripted transport.
struct Harness {
  testing_support::FakeClock clock;
  std::shared_ptr<testing_support::FakeTransport> transport = std::make_shared<testing_support::FakeTransport>();
  api::Client client{std::string(kServiceURL), "tok", transport};

  /// A call on the fake clock that must end within `timeout`.
  ops::Call call(std::chrono::nanoseconds timeout, const core::StopToken* stop = nullptr) const {
    return ops::Call{clock, clock, ops::Deadline::after(clock, timeout), stop};
  }
};

std::string detailBody(const api::Deployment& d) { return core::json::encode(api::DeploymentDetailResponse{d}); }

api::JobSummary job(std::string status, std::string stage, std::string message = "", std::string error = "") {
  return api::JobSummary{std::move(status), std::move(stage), std::move(message), std::move(error)};
}

/// A deployment that is still launching.
api::Deployment launching(std::string id = "dep-1") {
  api::Deployment d;
  d.ID = std::move(id);
  d.Name = "lab";
  d.State = "provisioning";
  d.ServiceStatus = "starting";
  d.UpdatedAt = "2026-03-01T11:59:00.000Z";
  d.ProviderJob = job("running", "installing_core", "Installing the core");
  return d;
}

api::Deployment staleRecord(std::string updatedAt) {
  api::Deployment d = launching();
  d.UpdatedAt = std::move(updatedAt);
  d.ProviderJob = job("running", "checking_hosted_status", "Checking hosted status");
  return d;
}

// --- completion tests ------------------------------------------------------

struct CompletionCase {
  std::string name;
  ops::CompletionTest test;
  api::Deployment record;
  bool complete;
  std::string error;  // non-empty: the test must fail with exactly this
};

api::Deployment with(std::function<void(api::Deployment&)> edit) {
  api::Deployment d;
  d.ID = "dep-1";
  edit(d);
  return d;
}

TEST(CompletionTests, DecideInTheirOrder) {
  const std::vector<CompletionCase> cases = {
      {"runtime: failed job wins over a ready state", ops::runtimeReady,
       with([](auto& d) {
         d.State = "provider_infrastructure_ready";
         d.ProviderJob = job("failed", "installing_core", "Installing", "disk full");
       }),
       false, "deployment dep-1 failed at installing_core: disk full"},
      {"runtime: blank error falls back to message", ops::runtimeReady,
       with([](auto& d) { d.ProviderJob = job("failed", "launching_aws_instance", "No capacity", "  \t"); }), false,
       "deployment dep-1 failed at launching_aws_instance: No capacity"},
      {"runtime: blank error and message end with colon", ops::runtimeReady,
       with([](auto& d) { d.ProviderJob = job("failed", "queued", " ", ""); }), false,
       "deployment dep-1 failed at queued: "},
      {"runtime: ready state", ops::runtimeReady, with([](auto& d) { d.State = "provider_infrastructure_ready"; }),
       true, ""},
      {"runtime: attach verified state", ops::runtimeReady, with([](auto& d) { d.State = "attach_verified"; }), true,
       ""},
      {"runtime: job succeeded at ready stage", ops::runtimeReady,
       with([](auto& d) { d.ProviderJob = job("succeeded", "provider_infrastructure_ready"); }), true, ""},
      {"runtime: job succeeded at another stage", ops::runtimeReady,
       with([](auto& d) { d.ProviderJob = job("succeeded", "stopped"); }), false, ""},
      {"runtime: case matters", ops::runtimeReady, with([](auto& d) { d.State = "Provider_Infrastructure_Ready"; }),
       false, ""},
      {"attach: failed attach job", ops::attachVerified,
       with([](auto& d) {
         d.AttachVerified = true;
         d.AttachTestJob = job("failed", "registering_ue", "Registering", "");
       }),
       false, "deployment dep-1 is ready, but attach verification failed at registering_ue: Registering"},
      {"attach: failed provider job is not its business", ops::attachVerified,
       with([](auto& d) { d.ProviderJob = job("failed", "installing_core", "x"); }), false, ""},
      {"attach: verified", ops::attachVerified, with([](auto& d) { d.AttachVerified = true; }), true, ""},
      {"stopped: failed provider job", ops::stopped,
       with([](auto& d) {
         d.ServiceStatus = "stopped";
         d.ProviderJob = job("failed", "stopping_aws_instance", "Stopping", "timeout");
       }),
       false, "deployment dep-1 stop failed at stopping_aws_instance: timeout"},
      {"stopped: service status", ops::stopped, with([](auto& d) { d.ServiceStatus = "stopped"; }), true, ""},
      {"stopped: job stage", ops::stopped, with([](auto& d) { d.ProviderJob = job("running", "stopped"); }), true, ""},
      {"stopped: capital S is another word", ops::stopped, with([](auto& d) { d.ServiceStatus = "Stopped"; }), false,
       ""},
      {"stopped: still stopping", ops::stopped,
       with([](auto& d) { d.ProviderJob = job("running", "stopping_aws_instance"); }), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const core::Result<bool> got = c.test(c.record);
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
         d.lifecycle.Detail = "Booting";
         d.State = "provisioning";
       }),
       "Booting"},
      {"no jobs: state", with([](auto& d) { d.State = "provisioning"; }), "provisioning"},
      {"no jobs, nothing else", with([](auto&) {}), "waiting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ops::deploymentStage(c.record), c.stage);
  }
}

// --- stale worker ----------------------------------------------------------

TEST(StaleProvisioningJob, NeedsARunningCheckMoreThanFiveMinutesOld) {
  const auto now = startWall();  // 2026-03-01T12:00:00Z
  struct Case {
    std::string name;
    std::string updatedAt;
    std::optional<api::JobSummary> job;
    bool stale;
  };
  const auto checking = job("running", "checking_hosted_status");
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
    api::Deployment d;
    d.UpdatedAt = c.updatedAt;
    d.ProviderJob = c.job;
    EXPECT_EQ(ops::staleProvisioningJob(d, now), c.stale);
  }
}

}  // namespace

// --- hooks: progress and stop ------------------------------------------------

namespace {

struct Seen {
  std::vector<std::string> lines;
  std::vector<std::chrono::nanoseconds> elapsed;
};

ops::WaitHooks recordInto(Seen& seen) {
  return {[&seen](const ops::Progress& p) {
    seen.lines.push_back(p.line());
    seen.elapsed.push_back(p.elapsed);
  }};
}

TEST(WaitHooks, EveryCycleIsReportedAndNothingIsWrittenByTheWait) {
  Harness h;
  const api::Deployment d = staleRecord("2026-03-01T11:50:00Z");
  h.transport->setHandler([&](const api::HttpRequest& req) {
    if (req.method == "POST") return core::Result<api::HttpResponse>(api::HttpResponse{200, detailBody(d)});
    return core::Result<api::HttpResponse>(api::HttpResponse{204, ""});
  });
  Seen seen;
  const ops::WaitResult r = ops::waitForRuntime(h.client, d, h.call(11s), recordInto(seen));
  EXPECT_EQ(r.end, ops::WaitEnd::timedOut);
  const std::string stale = "dep-1: stale worker detected; safely resuming the existing operation";
  const std::string stage = "dep-1: [checking_hosted_status] Checking hosted status";
  // The same stage on every poll is reported every time: the caller decides what to show.
  EXPECT_EQ(seen.lines, (std::vector<std::string>{stale, stage, stage, stage}));
  EXPECT_EQ(seen.elapsed, (std::vector<std::chrono::nanoseconds>{0s, 0s, 5s, 10s}));
}

TEST(WaitHooks, ARaisedStopEndsTheWaitBeforeItsNextRequest) {
  struct Case {
    std::string name;
    int stopAtReport;  // the stop is raised from the n-th progress report
    std::size_t requests;
  };
  for (const Case& c : {Case{"before the first sleep", 1, 0}, Case{"after one poll", 2, 1}}) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.transport->setHandler([](const api::HttpRequest&) { return core::Result<api::HttpResponse>(api::HttpResponse{204, ""}); });
    core::StopToken stop;
    int reports = 0;
    ops::WaitHooks hooks{[&](const ops::Progress&) {
      if (++reports == c.stopAtReport) stop.requestStop();
    }};
    const ops::WaitResult r = ops::waitForRuntime(h.client, launching(), h.call(30min, &stop), hooks);
    EXPECT_EQ(r.end, ops::WaitEnd::stopped);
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
  std::thread sleeper([&] { stopped = core::ThreadSleeper().sleepUnlessStopped(24h, stop); });
  stop.requestStop();
  sleeper.join();
  EXPECT_TRUE(stopped);
}

TEST(WaitHooks, WaitsOnSeveralThreadsKeepToTheirOwnHooks) {
  // One client for both, as the tool server has; each wait has its own
  // clock, hooks and stop signal.
  auto transport = std::make_shared<testing_support::FakeTransport>();
  const api::Client client(std::string(kServiceURL), "tok", transport);
  api::Deployment ready = launching("dep-b");
  ready.UpdatedAt = "2026-03-01T12:00:05Z";
  ready.State = "provider_infrastructure_ready";
  transport->setHandler([&](const api::HttpRequest& req) {
    if (req.url.find("/dep-b?") != std::string::npos) {
      return core::Result<api::HttpResponse>(api::HttpResponse{200, detailBody(ready)});
    }
    return core::Result<api::HttpResponse>(api::HttpResponse{204, ""});
  });

  struct Run {
    Harness h;
    Seen seen;
    core::StopToken stop;
    ops::WaitResult result;
  };
  Run a, b;
  std::thread first([&] {
    ops::WaitHooks hooks = recordInto(a.seen);
    auto record = hooks.progress;
    hooks.progress = [&, record](const ops::Progress& p) {
      record(p);
      if (a.seen.lines.size() == 3) a.stop.requestStop();
    };
    a.result = ops::waitForRuntime(client, launching("dep-a"), a.h.call(30min, &a.stop), hooks);
  });
  std::thread second(
      [&] { b.result = ops::waitForRuntime(client, launching("dep-b"), b.h.call(30min, &b.stop), recordInto(b.seen)); });
  first.join();
  second.join();

  EXPECT_EQ(a.result.end, ops::WaitEnd::stopped);
  EXPECT_EQ(a.seen.lines, std::vector<std::string>(3, "dep-a: [installing_core] Installing the core"));
  EXPECT_EQ(b.result.end, ops::WaitEnd::complete);
  EXPECT_EQ(b.seen.lines, std::vector<std::string>{"dep-b: [installing_core] Installing the core"});
  // dep-a: the polls after the first two reports; dep-b: one poll.
  EXPECT_EQ(transport->requestCount(), 3u);
}

}  // namespace

namespace {

TEST(WaitDeadline, AWaitThatEndsAtItsDeadlineCutsItsSleepAndPollsNoMore) {
  Harness h;
  h.transport->setHandler([](const api::HttpRequest&) { return core::Result<api::HttpResponse>(api::HttpResponse{204, ""}); });
  ops::WaitHooks hooks;
  hooks.atDeadline = ops::WaitHooks::AtDeadline::endAtDeadline;
  const ops::WaitResult r = ops::waitForRuntime(h.client, launching(), h.call(7s), hooks);
  EXPECT_EQ(r.end, ops::WaitEnd::timedOut);
  EXPECT_EQ(r.status.error().message,
            "OPERATION_TIMEOUT: deployment dep-1 remains active; continue with `zqv operations wait dep-1`");
  EXPECT_EQ(h.transport->requestCount(), 1u);  // the poll at 5 s; none at 7 s
  EXPECT_EQ(h.clock.sleeps, (std::vector<std::chrono::nanoseconds>{5s, 2s}));
  EXPECT_EQ(h.clock.elapsed(), 7s);
}

TEST(WaitDeadline, AWaitThatOverrunsPollsOnceAfterTheDeadline) {
  Harness h;
  h.transport->setHandler([](const api::HttpRequest&) { return core::Result<api::HttpResponse>(api::HttpResponse{204, ""}); });
  const ops::WaitResult r = ops::waitForRuntime(h.client, launching(), h.call(7s));
  EXPECT_EQ(r.end, ops::WaitEnd::timedOut);
  EXPECT_EQ(h.transport->requestCount(), 2u);  // at 5 s and, past the deadline, at 10 s
  EXPECT_EQ(h.clock.sleeps, (std::vector<std::chrono::nanoseconds>{5s, 5s}));
}

}  // namespace

namespace {

TEST(WaitDeadline, ASlowServiceCannotHoldAWaitPastItsDeadline) {
  // The service takes 90 s to answer any read; the transport gives up when
  // the request's time bound runs out, as the real one does.
  for (auto atDeadline : {ops::WaitHooks::AtDeadline::overrunOneCycle, ops::WaitHooks::AtDeadline::endAtDeadline}) {
    Harness h;
    h.transport->setHandler([&](const api::HttpRequest& req) -> core::Result<api::HttpResponse> {
      if (req.timeout.count() > 0 && req.timeout < 90s) {
        h.clock.sleep(req.timeout);
        return core::fail(api::deadlineReached("Get \"" + req.url + "\": timed out"));
      }
      h.clock.sleep(90s);
      return api::HttpResponse{204, ""};
    });
    ops::WaitHooks hooks;
    hooks.atDeadline = atDeadline;
    const ops::WaitResult r = ops::waitForRuntime(h.client, launching(), h.call(8s), hooks);
    EXPECT_EQ(r.end, ops::WaitEnd::timedOut);
    EXPECT_EQ(r.status.error().message,
              "OPERATION_TIMEOUT: deployment dep-1 remains active; continue with `zqv operations wait dep-1`");
    EXPECT_EQ(r.deployment.ID, "dep-1");
    // The poll at 5 s had the 3 s left and no more.
    ASSERT_EQ(h.transport->requestCount(), 1u);
    EXPECT_EQ(h.transport->requests()[0].timeout, 3s);
    EXPECT_EQ(h.clock.elapsed(), 8s);
  }
}

TEST(WaitDeadline, ARaisedStopReachesTheRequestInFlight) {
  Harness h;
  core::StopToken stop;
  h.transport->setHandler([&](const api::HttpRequest& req) -> core::Result<api::HttpResponse> {
    EXPECT_EQ(req.stop, &stop);
    stop.requestStop();  // the caller goes away while the service is answering
    return core::fail(api::callStopped("Get \"" + req.url + "\": abandoned"));
  });
  const ops::WaitResult r = ops::waitForRuntime(h.client, launching(), h.call(30min, &stop));
  EXPECT_EQ(r.end, ops::WaitEnd::stopped);
  EXPECT_EQ(h.transport->requestCount(), 1u);
}

}  // namespace
