// operations wait and attach run through the built zqv against zqv-sim, with
// frozen records inserted through the simulator's control endpoint.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/json.h"
#include "testing/harness.h"

namespace {

using testing_support::RunResult;
using testing_support::runZqv;
using testing_support::Sim;
using testing_support::TempDir;

// Every test gets a fresh simulator and home; zqv() runs signed in against that simulator, with
// input fed to standard input.
struct OperationsCommands : ::testing::Test {
  Sim sim;
  TempDir home;

  // The input defaults to empty, so a command that prompts reads nothing.
  RunResult zqv(std::vector<std::string> words, std::string input = "") const {
    return runZqv(testing_support::signedIn(home, sim, words, std::move(input)));
  }
};

// A deployment that has already stopped, so waiting on it has nothing to wait for.
const std::string kStopped = R"({"id":"dep-stopped","name":"lab","provider":"aws-cli","state":"stopped",
  "serviceStatus":"stopped","updatedAt":"2026-03-01T12:00:00.000Z",
  "providerJob":{"status":"succeeded","stage":"stopped","message":"Stopped"}})";

// A deployment frozen mid-launch with a running job: it never finishes, so waits on it can only
// time out or be interrupted.
const std::string kProvisioning = R"({"id":"dep-prov","name":"lab","provider":"aws-cli","state":"provisioning",
  "serviceStatus":"starting","updatedAt":"2026-03-01T12:00:00.000Z",
  "providerJob":{"status":"running","stage":"installing_core","message":"Installing the core"}})";

// A deployment whose infrastructure is ready, the state the attach tests start from.
const std::string kReady = R"({"id":"dep-ready","name":"lab","provider":"aws-cli",
  "state":"provider_infrastructure_ready","serviceStatus":"running","updatedAt":"2026-03-01T12:00:00.000Z",
  "providerJob":{"status":"succeeded","stage":"provider_infrastructure_ready","message":"Ready"}})";

TEST_F(OperationsCommands, WaitOnAStoppedDeploymentPrintsTheReceiptAtOnce) {
  sim.insert(kStopped);
  const RunResult r = zqv({"operations", "wait", "dep-stopped"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto doc = core::json::parse(r.out);
  ASSERT_TRUE(doc.has_value()) << r.out;
  const auto& top = std::get<core::json::Object>(doc->data);
  EXPECT_EQ(top.at("operationId"), core::json::Value("dep-stopped"));
  // The dashboard link is built on the simulator's URL followed by the deployment's dashboard
  // path.
  EXPECT_EQ(top.at("dashboardUrl"), core::json::Value(sim.url() + "/dashboard/deployments/dep-stopped"));
  EXPECT_EQ(std::get<core::json::Object>(top.at("billing").data).at("remaining"),
            core::json::Value("30 GiB gp3 storage"));
  EXPECT_EQ(top.at("cleanup"), core::json::Value(core::json::Object{{"completed", true}, {"mode", "keep"}}));
  // One read to pick the wait, one refresh for the receipt; no poll.
  EXPECT_EQ(sim.requests(), (std::vector<std::string>{"GET /api/v1/deployments/dep-stopped",
                                                  "GET /api/v1/deployments/dep-stopped"}));
}

TEST_F(OperationsCommands, TimeoutBoundsTheWaitsReadsOnASlowService) {
  // The service answers every read of the deployment after 90 s: --timeout
  // 8s still ends the command within 10 s, as a time-out.
  sim.insert(kProvisioning);
  // Adds a 90 000 ms delay to reads of this deployment's path.
  const auto fault = sim.call("POST", "/_sim/faults", R"({"path":"/api/v1/deployments/dep-prov","delayMs":90000,"times":0})");
  ASSERT_EQ(fault.status, 200) << fault.body;
  // The clock is read around the whole run so the bound covers start-up and exit as well.
  const auto start = std::chrono::steady_clock::now();
  const RunResult r = zqv({"--timeout", "8s", "operations", "wait", "dep-prov"});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "OPERATION_TIMEOUT: deployment dep-prov remains active; continue with `zqv operations wait dep-prov`\n");
  // Eight seconds of timeout must end the run in under ten, well short of the 90 s delay.
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST_F(OperationsCommands, WaitTimesOutOnAFrozenLaunch) {
  // The first read must come back before the deadline for its line to show:
  // three seconds leave room for a loaded machine.
  sim.insert(kProvisioning);
  // Three seconds: short enough that the frozen launch times out, long enough for the first read
  // to return and print its progress line.
  const RunResult r = zqv({"--timeout", "3s", "operations", "wait", "dep-prov"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "dep-prov: [installing_core] Installing the core\n"
            "OPERATION_TIMEOUT: deployment dep-prov remains active; continue with `zqv operations wait dep-prov`\n");
  const auto seen = sim.requests();
  // One read to pick the wait and one poll, nothing more before the deadline.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], "GET /api/v1/deployments/dep-prov");  // the conditional poll
}

TEST_F(OperationsCommands, AttachRunDeclinedSendsNothing) {
  sim.insert(kReady);
  // "no" answers the prompt, so the command ends without sending.
  const RunResult r = zqv({"attach", "run", "dep-ready"}, "no\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // The prompt goes to standard output with no newline after it.
  EXPECT_EQ(r.out, "Running attach test starts hosted UERANSIM validation. Type yes to continue: ");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(sim.requests().empty());
}

TEST_F(OperationsCommands, AttachRunWithYesStartsTheTest) {
  sim.insert(kReady);
  // The global --yes ahead of the command skips the prompt.
  const RunResult r = zqv({"--yes", "attach", "run", "dep-ready"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto doc = core::json::parse(r.out);
  ASSERT_TRUE(doc.has_value()) << r.out;
  const auto& deployment = std::get<core::json::Object>(std::get<core::json::Object>(doc->data).at("deployment").data);
  EXPECT_EQ(deployment.at("id"), core::json::Value("dep-ready"));
  // A started test leaves a non-null attachTestJob on the returned deployment.
  EXPECT_FALSE(deployment.at("attachTestJob").isNull()) << r.out;
  EXPECT_EQ(sim.requests(), std::vector<std::string>{"POST /api/v1/deployments/dep-ready/attach-tests"});
}

TEST_F(OperationsCommands, UsageErrors) {
  // "list" is not an operations command: the usage for wait is printed.
  const RunResult ops = zqv({"operations", "list", "dep-1"});
  EXPECT_EQ(ops.status, 1);
  EXPECT_EQ(ops.err, "usage: zqv operations wait <deployment-id>\n");
  // attach run without an id prints its own usage line.
  const RunResult attach = zqv({"attach", "run"});
  EXPECT_EQ(attach.status, 1);
  EXPECT_EQ(attach.err, "usage: zqv attach run <deployment-id>\n");
  EXPECT_TRUE(sim.requests().empty());
}

TEST_F(OperationsCommands, CtrlCDuringAWaitEndsAtOnceAndSaysHowToContinue) {
  sim.insert(kProvisioning);
  // Runs in the background so the test can read its output and signal it while it is still
  // waiting.
  testing_support::RunningZqv zqv(testing_support::signedIn(home, sim, {"operations", "wait", "dep-prov"}));
  const std::string progress = "dep-prov: [installing_core] Installing the core\n";
  // Waiting for the first progress line makes sure the wait loop is running before the interrupt
  // arrives.
  ASSERT_EQ(zqv.readErrUntil(progress), progress);
  ASSERT_EQ(kill(zqv.pid(), SIGINT), 0);
  const RunResult r = zqv.finish();
  // 130 from the process's own exit: death by SIGINT would leave the notice unwritten.
  EXPECT_EQ(r.status, 130);
  EXPECT_EQ(r.out, "");
  // Progress line, then a blank line, then the notice with the command to continue.
  EXPECT_EQ(r.err, progress + "\ninterrupted; continue with `zqv operations wait dep-prov`\n");
  // Reads only: the interrupt sent nothing of its own.
  for (const auto& line : sim.requests()) EXPECT_EQ(line, "GET /api/v1/deployments/dep-prov");
}

}  // namespace
