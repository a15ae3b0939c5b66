// createDeploymentCommand's checks, the limit of active managed cores, the
// clean-up errors and the pipeline's clean-up branches, over a fake transport.
#include "cli/create.h"
#include "ops/changes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace {

using cli_test::detailBody;
using cli_test::Harness;

// Builds a deployment on the aws-cli provider with a provider job. Provider, job status, job stage
// and state are the fields the active rule reads. The defaults describe a core that is still
// installing, which counts as active.
api::Deployment core(std::string id, std::string name, std::string updatedAt, std::string status = "running",
                     std::string stage = "installing_core", std::string state = "provisioning") {
  api::Deployment d;
  d.ID = std::move(id);
  d.Name = std::move(name);
  d.Provider = "aws-cli";
  d.UpdatedAt = std::move(updatedAt);
  d.State = std::move(state);
  d.ProviderJob = api::JobSummary{std::move(status), std::move(stage), "", ""};
  return d;
}

// Encode an action reply and a list reply as JSON bodies for the fake transport to serve.
std::string action(const api::Deployment& d) { return core::json::encode(api::DeploymentActionResponse{d, {}}); }
std::string list(const std::vector<api::Deployment>& ds) {
  return core::json::encode(api::DeploymentListResponse{ds, "", {}});
}

// Only active managed cores count toward the limit. The error names the candidate with the
// earliest updatedAt and spells out the exact stop command to run.
TEST(DeploymentLimitError, NamesTheOldestActiveManagedCore) {
  // other has the earliest timestamp but another provider, and stopped is parked, so neither is
  // ever a candidate.
  api::Deployment other = core("dep-o", "other", "2000-01-01T00:00:00Z");
  other.Provider = "manual";
  const api::Deployment stopped = core("dep-s", "parked", "2001-01-01T00:00:00Z", "succeeded", "stopped", "stopped");
  const api::Deployment newer = core("dep-n", "newer", "2026-07-02T10:00:00.500Z", "succeeded",
                                     "provider_infrastructure_ready", "provider_infrastructure_ready");
  const api::Deployment older = core("dep-a", "older", "2026-07-02T10:00:00.400Z", "queued", "queued");
  const api::Deployment twin = core("dep-t", "twin", "2026-07-02T10:00:00.400Z", "running", "installing_core");
  const api::Deployment hostile = core("dep-9;touch X;#", "x", "2026-07-02T10:00:00.100Z", "running", "installing_core");
  // Its state alone would count as active, but the job stage stopped rules it out.
  api::Deployment stoppedButReady = core("dep-r", "ready-but-stopped", "1999-01-01T00:00:00Z", "succeeded", "stopped",
                                         "attach_verified");

  struct Case {
    const char* name;
    std::vector<api::Deployment> deployments;
    std::string error;  // empty: no error
  };
  const std::string quota = "QUOTA_FULL: 2 active managed cores already exist; oldest candidate is ";
  // Timestamps compare to sub-second precision: older is 100 ms before newer and wins. In the tie,
  // twin precedes older in the list and is named. With three active cores the message still reads
  // 2. An id containing shell characters is single-quoted inside the suggested command so it stays
  // one argument, while the id in parentheses is shown bare.
  const std::vector<Case> cases = {
      {"two active, one stopped, one other provider", {other, newer, stopped, older},
       quota + "older (dep-a, updated 2026-07-02T10:00:00.400Z). Stop it with `zqv deployments stop dep-a --yes`, "
               "then retry"},
      {"one active", {other, newer, stopped}, ""},
      {"a job at stage stopped never counts", {newer, stoppedButReady}, ""},
      {"a tie keeps the earlier", {newer, twin, older},
       quota + "twin (dep-t, updated 2026-07-02T10:00:00.400Z). Stop it with `zqv deployments stop dep-t --yes`, "
               "then retry"},
      {"the message says 2 for three", {older, newer, twin}, quota + "older (dep-a, updated 2026-07-02T10:00:00.400Z). "
                                                                     "Stop it with `zqv deployments stop dep-a --yes`, then retry"},
      {"none", {}, ""},
      {"an id that is shell code is one quoted word in the command", {newer, hostile},
       quota + "x (dep-9;touch X;#, updated 2026-07-02T10:00:00.100Z). Stop it with "
               "`zqv deployments stop 'dep-9;touch X;#' --yes`, then retry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Success is an expected value with nothing in it; a refusal carries the full message.
    auto result = ops::deploymentLimitError(c.deployments);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value());
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message, c.error);
    }
  }
}

// The cases below pin the rule. The provider must be exactly aws-cli, letter case included. A job
// must exist and its stage must not be stopped. Its status must be queued or running, or succeeded
// with state provider_infrastructure_ready or attach_verified. Failed jobs never count.
TEST(DeploymentLimitError, ActiveRule) {
  struct Case {
    const char* name;
    std::string provider, status, stage, state;
    bool hasJob;
    bool active;
  };
  const std::vector<Case> cases = {
      {"queued", "aws-cli", "queued", "queued", "", true, true},
      {"running", "aws-cli", "running", "creating_network", "", true, true},
      {"succeeded and ready", "aws-cli", "succeeded", "provider_infrastructure_ready",
       "provider_infrastructure_ready", true, true},
      {"succeeded and verified", "aws-cli", "succeeded", "x", "attach_verified", true, true},
      {"succeeded, other state", "aws-cli", "succeeded", "x", "provisioning", true, false},
      {"failed", "aws-cli", "failed", "installing_core", "failed", true, false},
      {"no job", "aws-cli", "", "", "provider_infrastructure_ready", false, false},
      {"stage stopped", "aws-cli", "running", "stopped", "provider_infrastructure_ready", true, false},
      {"other provider", "AWS-CLI", "running", "queued", "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api::Deployment d;
    d.Provider = c.provider;
    d.State = c.state;
    // Without hasJob, ProviderJob stays unset. This covers a record whose state alone looks ready.
    if (c.hasJob) d.ProviderJob = api::JobSummary{c.status, c.stage, "", ""};
    EXPECT_EQ(ops::isActiveManagedCore(d), c.active);
  }
}

// Every option error is raised before any request or output: the transport sees zero requests and
// both streams stay empty.
TEST(CreateDeploymentCommand, RefusesBadOptionsBeforeSendingAnything) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool yes;
    std::string error;
  };
  // An option given last lacks its value. A word that is not an option is rejected even where a
  // value might be expected. The name is checked before the core value, and the core value before
  // --yes. A whitespace-only name counts as missing. Core values must match exactly, with no case
  // folding or trimming.
  const std::vector<Case> cases = {
      {"--name last", {"--name"}, true, "--name requires a value"},
      {"--core last", {"--name", "lab", "--core"}, true, "--core requires fivegc or free5gc"},
      {"--radio-source last", {"--radio-source"}, true, "--radio-source requires a CIDR or auto"},
      {"unknown word", {"--name", "lab", "--region", "eu"}, true, "unknown deployment create option: --region"},
      {"unknown word before a missing value", {"lab"}, true, "unknown deployment create option: lab"},
      {"no name", {}, false, "deployment name is required; use --name"},
      {"blank name", {"--name", " \t "}, true, "deployment name is required; use --name"},
      {"name before core", {"--core", "nope"}, false, "deployment name is required; use --name"},
      {"core letter case", {"--name", "lab", "--core", "Free5gc"}, false, "--core must be fivegc or free5gc"},
      {"core trailing blank", {"--name", "lab", "--core", "free5gc "}, true, "--core must be fivegc or free5gc"},
      {"no --yes", {"--name", "lab", "--core", "free5gc"}, false,
       "creating a managed core starts billable infrastructure; rerun with --yes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    cli::options opts;
    opts.yes = c.yes;
    auto result = cli::createDeploymentCommand(h.ctx, h.client, opts, c.args);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, c.error);
    EXPECT_EQ(h.transport->requestCount(), 0u);
    EXPECT_EQ(h.out.str(), "");
    EXPECT_EQ(h.err.str(), "");
  }
}

TEST(ReadCreateOptions, ValuesAreTakenAsGiven) {
  // Options are read pairwise. Each option takes the next word as its value, even one that looks
  // like an option. A later repetition overrides an earlier one, except that --radio-source auto
  // does not replace a CIDR already given. ManagedAWS and the profile minimal-sa-lab are set
  // without any option.
  auto request = cli::readCreateOptions({"--name", " lab ", "--radio-source", "10.0.0.0/24", "--core", "fivegc",
                                         "--radio-source", "auto", "--name", "--yes", "--core", "free5gc"});
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->Name, "--yes");                    // the next word, whatever it looks like
  EXPECT_EQ(request->RadioSourceCIDR, "10.0.0.0/24");   // a later "auto" keeps it
  EXPECT_EQ(request->CoreImplementation, "free5gc");
  EXPECT_TRUE(request->ManagedAWS);
  EXPECT_EQ(request->CoreProfile, "minimal-sa-lab");
}

// The preflight lists deployments before anything is created. At the limit it stops after that
// single GET. A failing list is wrapped with a prefix while the service error is kept as the
// cause.
TEST(CreateDeploymentCommand, PreflightRefusesAtTheLimitAndReportsListFailures) {
  {
    Harness h;
    // Both records use the core() defaults and so are active; d2 has the earlier updatedAt and is
    // the one named.
    h.route({{"GET /api/v1/deployments",
              {200, list({core("d1", "a", "2026-01-02T00:00:00Z"), core("d2", "b", "2026-01-01T00:00:00Z")})}}});
    cli::options opts;
    opts.yes = true;
    auto result = cli::createDeploymentCommand(h.ctx, h.client, opts, {"--name", "lab"});
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().message.starts_with("QUOTA_FULL: 2 active managed cores already exist; oldest "
                                                   "candidate is b (d2, updated 2026-01-01T00:00:00Z)."));
    EXPECT_EQ(h.sent(), std::vector<std::string>{"GET /api/v1/deployments"});
    EXPECT_EQ(h.err.str(), "");  // no preview before the preflight passed
  }
  {
    Harness h;
    // The error body's code and message become the text CODE: message.
    h.transport->reply(503, R"({"code":"UNAVAILABLE","message":"try later"})");
    cli::options opts;
    opts.yes = true;
    auto result = cli::createDeploymentCommand(h.ctx, h.client, opts, {"--name", "lab"});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "deployment preflight failed: UNAVAILABLE: try later");
    ASSERT_TRUE(result.error().cause);
    EXPECT_EQ(result.error().cause->message, "UNAVAILABLE: try later");
  }
}

// An empty request previews the defaults: core fivegc and an auto-detected /32 radio source.
// Values that are set are shown as given, and the preview goes to whichever Output it receives.
TEST(PrintDeploymentPreview, ShowsTheCoreAndTheRadioSource) {
  std::ostringstream err;
  cli::Output shown(err, false);
  api::CreateDeploymentRequest request;
  cli::printDeploymentPreview(shown, request);
  request.CoreImplementation = "free5gc";
  request.RadioSourceCIDR = "203.0.113.7/32";
  cli::printDeploymentPreview(shown, request);
  EXPECT_EQ(err.str(),
            "Deployment preview: managed AWS us-east-1, t3.small, 30 GiB gp3, core fivegc, radio source auto-detected "
            "/32, auto-stop after 60 minutes of inactivity. Attach verification is separate unless --verify is set.\n"
            "Deployment preview: managed AWS us-east-1, t3.small, 30 GiB gp3, core free5gc, radio source "
            "203.0.113.7/32, auto-stop after 60 minutes of inactivity. Attach verification is separate unless "
            "--verify is set.\n");
}

TEST(CleanupError, LeadsWithTheOperationErrorAndKeepsTheCause) {
  // cleanupError joins an optional operation error and a clean-up failure as operation; cleanup
  // mode failed: cause. Without an operation error only the clean-up part remains. In both cases
  // the clean-up error is kept as the cause.
  core::Error stop("INVALID_STATE: deployment is running");
  core::Error combined = ops::cleanupError(core::Error("OPERATION_TIMEOUT: deployment d remains active"), "stop", stop);
  EXPECT_EQ(combined.message, "OPERATION_TIMEOUT: deployment d remains active; cleanup stop failed: INVALID_STATE: "
                              "deployment is running");
  ASSERT_TRUE(combined.cause);
  EXPECT_EQ(combined.cause->message, stop.message);

  core::Error alone = ops::cleanupError(std::nullopt, "destroy", core::Error("NOT_FOUND: gone"));
  EXPECT_EQ(alone.message, "cleanup destroy failed: NOT_FOUND: gone");
  ASSERT_TRUE(alone.cause);
  EXPECT_EQ(alone.cause->message, "NOT_FOUND: gone");
}

// The create answer is already ready, so the readiness wait returns at once
// and the clean-up branches can be followed request by request.
struct Pipeline : Harness {
  // A succeeded job in state provider_infrastructure_ready, which the readiness wait accepts on
  // its first check.
  api::Deployment ready = core("dep-1", "lab", "2026-07-02T10:00:00.000Z", "succeeded",
                               "provider_infrastructure_ready", "provider_infrastructure_ready");
  // Tests edit these before run(), which installs them, so later edits have no effect. A request
  // with no route gets the fake's NOT_FOUND: no route, which the destroy test depends on.
  std::map<std::string, api::HttpResponse> routes = {
      {"GET /api/v1/deployments", {200, list({})}},
      {"POST /api/v1/deployments", {201, action(ready)}},
      {"GET /api/v1/deployments/dep-1", {200, detailBody(ready)}},
  };
  // yes skips the billing confirmation. wait follows the create to readiness, and only then does a
  // clean-up mode take effect.
  cli::options opts = [] {
    cli::options o;
    o.yes = true;
    o.wait = true;
    return o;
  }();

  core::Status run() {
    route(routes);
    return cli::createDeploymentCommand(ctx, client, opts, {"--name", "lab"});
  }
  core::json::Value receipt() const {
    // The receipt is the JSON written to out. If parsing fails, the test fails and an empty value
    // is returned.
    auto parsed = core::json::parse(out.str());
    EXPECT_TRUE(parsed.has_value()) << out.str();
    return parsed.value_or(core::json::Value{});
  }
  static core::json::Value at(const core::json::Value& v, const std::string& key) {
    // Throws if v is not an object or lacks key, which fails the test.
    return std::get<core::json::Object>(v.data).at(key);
  }
};

// The default mode is keep: list, create, one detail read for the receipt, and a receipt reporting
// keep as completed.
TEST(CreatePipeline, KeepWithoutVerificationPrintsTheReceipt) {
  Pipeline p;
  ASSERT_TRUE(p.run().has_value());
  EXPECT_EQ(p.sent(), (std::vector<std::string>{"GET /api/v1/deployments", "POST /api/v1/deployments",
                                                "GET /api/v1/deployments/dep-1"}));
  core::json::Object cleanup{{"completed", true}, {"mode", "keep"}};
  EXPECT_EQ(Pipeline::at(p.receipt(), "cleanup"), core::json::Value(cleanup));
}

// When the create reply is already attach-verified, verifyAttach sends no attach-tests request.
TEST(CreatePipeline, AlreadyVerifiedStartsNoAttachTest) {
  Pipeline p;
  p.opts.verifyAttach = true;
  p.ready.AttachVerified = true;
  p.ready.State = "attach_verified";
  p.routes["POST /api/v1/deployments"] = {201, action(p.ready)};
  ASSERT_TRUE(p.run().has_value());
  for (const std::string& line : p.sent()) EXPECT_EQ(line.find("attach-tests"), std::string::npos) << line;
}

// A refused attach test does not skip the clean-up. The destroy still runs and the receipt, with
// deletedAt from the DELETE reply, is printed. The command then fails with the refusal followed by
// the completed clean-up.
TEST(CreatePipeline, AttachTestThatCannotStartIsReportedAfterCleanupAndReceipt) {
  Pipeline p;
  p.opts.verifyAttach = true;
  p.opts.cleanup = "destroy";
  p.routes["POST /api/v1/deployments/dep-1/attach-tests"] = {409, R"({"code":"INVALID_STATE","message":"busy"})"};
  p.routes["DELETE /api/v1/deployments/dep-1"] = {200, R"({"deploymentId":"dep-1","deletedAt":"2026-07-02T11:00:00Z"})"};
  auto result = p.run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "deployment dep-1 is ready, but attach test could not start: INVALID_STATE: busy; cleanup destroy completed");
  core::json::Object cleanup{{"completed", true}, {"deletedAt", "2026-07-02T11:00:00Z"}, {"mode", "destroy"}};
  EXPECT_EQ(Pipeline::at(p.receipt(), "cleanup"), core::json::Value(cleanup));
}

// A 409 on stop is not final. The command reads the deployment and sees the stop in progress. It
// polls with the last seen updatedAt, URL-encoded as a query, until the job reaches stage stopped,
// then reads once more for the receipt.
TEST(CreatePipeline, StopRefusedWhileStoppingWaitsForStopped) {
  Pipeline p;
  p.opts.cleanup = "stop";
  api::Deployment stopping = p.ready;
  stopping.ProviderJob = api::JobSummary{"running", "stopping_aws_instance", "", ""};
  stopping.UpdatedAt = "2026-07-02T10:00:01.000Z";
  api::Deployment stopped = stopping;
  stopped.ServiceStatus = "stopped";
  stopped.ProviderJob = api::JobSummary{"succeeded", "stopped", "", ""};
  stopped.UpdatedAt = "2026-07-02T10:00:02.000Z";
  // The fallback read sees it stopping; the poll and the receipt see it stopped.
  p.transport->reply(200, list({}));
  // Queued replies answer requests strictly in order, matching the six requests checked below.
  // run() is bypassed, so the routes are never installed.
  p.transport->reply(201, action(p.ready));
  p.transport->reply(409, R"({"code":"INVALID_STATE","message":"already stopping"})");
  p.transport->reply(200, detailBody(stopping));
  p.transport->reply(200, detailBody(stopped));
  p.transport->reply(200, detailBody(stopped));
  ASSERT_TRUE(cli::createDeploymentCommand(p.ctx, p.client, p.opts, {"--name", "lab"}).has_value()) << p.err.str();
  EXPECT_EQ(p.sent(), (std::vector<std::string>{
                          "GET /api/v1/deployments", "POST /api/v1/deployments", "POST /api/v1/deployments/dep-1/stop",
                          "GET /api/v1/deployments/dep-1",
                          "GET /api/v1/deployments/dep-1?updatedAt=2026-07-02T10%3A00%3A01.000Z",
                          "GET /api/v1/deployments/dep-1"}));
  core::json::Object cleanup{{"completed", true}, {"mode", "stop"}};
  const core::json::Value receipt = p.receipt();
  EXPECT_EQ(Pipeline::at(receipt, "cleanup"), core::json::Value(cleanup));
  // After a stop the receipt reports the 30 GiB gp3 volume as still billed.
  EXPECT_EQ(Pipeline::at(Pipeline::at(receipt, "billing"), "remaining"), core::json::Value("30 GiB gp3 storage"));
}

/// How a failure after the create ends when the core may still be running.
const std::string kFollowUp =
    "; deployment dep-1 may still be running; continue with `zqv operations wait dep-1`, stop it with "
    "`zqv deployments stop dep-1 --yes` or destroy it with `zqv deployments destroy dep-1 --yes`";

// The fallback read still sees the ready record rather than a stopping one, so the refusal is a
// failure. No receipt is printed, and the error ends with the wait, stop and destroy commands to
// run by hand.
TEST(CreatePipeline, StopRefusedWhileRunningFailsWithoutReceipt) {
  Pipeline p;
  p.opts.cleanup = "stop";
  p.routes["POST /api/v1/deployments/dep-1/stop"] = {409, R"({"code":"INVALID_STATE","message":"not now"})"};
  auto result = p.run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, std::string("cleanup stop failed: INVALID_STATE: not now") + kFollowUp);
  EXPECT_EQ(p.out.str(), "");
}

// DELETE has no route, so the fake answers NOT_FOUND and the command fails with the same follow-up
// and no receipt.
TEST(CreatePipeline, DestroyFailureEndsWithoutReceipt) {
  Pipeline p;
  p.opts.cleanup = "destroy";
  auto result = p.run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, std::string("cleanup destroy failed: NOT_FOUND: no route") + kFollowUp);
  EXPECT_EQ(p.out.str(), "");
}

// Without wait the clean-up mode is ignored: no stop or delete is sent, and the receipt reports
// keep.
TEST(CreatePipeline, WithoutWaitingNothingIsCleanedUp) {
  Pipeline p;
  p.opts.wait = false;
  p.opts.cleanup = "destroy";
  ASSERT_TRUE(p.run().has_value());
  EXPECT_EQ(p.sent(), (std::vector<std::string>{"GET /api/v1/deployments", "POST /api/v1/deployments",
                                                "GET /api/v1/deployments/dep-1"}));
  core::json::Object cleanup{{"completed", true}, {"mode", "keep"}};
  EXPECT_EQ(Pipeline::at(p.receipt(), "cleanup"), core::json::Value(cleanup));
  // The create body is the second request and shows the defaults sent: an empty radio source,
  // fivegc and minimal-sa-lab.
  EXPECT_EQ(p.transport->requests()[1].body.value_or(""),
            R"({"name":"lab","managedAws":true,"radioSourceCidr":"","coreImplementation":"fivegc","coreProfile":"minimal-sa-lab"})");
}

}  // namespace
