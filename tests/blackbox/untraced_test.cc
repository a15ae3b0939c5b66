// A core is never acted on by mistake and never left untraced: replies about
// another deployment are refused, and every way a run can end after the
// create (a lost reply, a failed clean-up, a closed standard output, a
// signal) names the deployment and how to finish or undo it. Against zqv-sim
// (150 times faster) and the scripted server.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "testing/harness.h"
#include "testing/scripted_server.h"

namespace {

using testing_support::RunningZqv;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runZqv;
using testing_support::ScriptedServer;
using testing_support::Sim;
using testing_support::TempDir;

const std::string kId = "dep-000001";
/// How a failure after the create ends while the core may still be running.
const std::string kFollowUp = "deployment " + kId + " may still be running; continue with `zqv operations wait " +
                              kId + "`, stop it with `zqv deployments stop " + kId +
                              " --yes` or destroy it with `zqv deployments destroy " + kId + " --yes`";
const std::string kUnconfirmed = "; the service may have created deployment \"lab\"; check with `zqv deployments`\n";

/// Another user's core, ready and billing: nothing of a run may reach it.
const std::string kOtherCore =
    R"({"id":"dep-other","name":"prod","provider":"aws-cli","state":"provider_infrastructure_ready",)"
    R"("serviceStatus":"running","updatedAt":"2026-03-01T12:00:00.000Z",)"
    R"("providerJob":{"status":"succeeded","stage":"provider_infrastructure_ready","message":"Ready"}})";

bool mentions(const std::vector<std::string>& requests, const std::string& text) {
  return std::any_of(requests.begin(), requests.end(),
                     [&](const std::string& r) { return r.find(text) != std::string::npos; });
}

std::string receiptId(const RunResult& r) {
  auto doc = core::json::parse(r.out);
  if (!doc || !std::holds_alternative<core::json::Object>(doc->data)) return "";
  const auto& o = std::get<core::json::Object>(doc->data);
  auto id = o.find("operationId");
  return id != o.end() && std::holds_alternative<std::string>(id->second.data) ? std::get<std::string>(id->second.data)
                                                                                : "";
}

TEST(NeverTheWrongCore, AReplyAboutAnotherDeploymentIsRefusedAndNothingIsSentToIt) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string fault;  // the one reply that is about another deployment, or about none
    int status;
    std::string errEnd;
    bool receipt;
  };
  const std::string other = "the reply for deployment " + kId + " is about deployment dep-other";
  const std::string none = "the reply for deployment " + kId + " holds no deployment";
  const std::vector<Case> cases = {
      {"a readiness poll", {"deploy", "--name", "lab", "--agent", "--cleanup", "destroy"},
       R"({"method":"GET","path":"/api/v1/deployments/dep-000001","status":200,"body":{"deployment":)" + kOtherCore +
           "}}",
       1, other + "; cleanup destroy completed\n", true},
      {"a readiness poll without a deployment", {"deploy", "--name", "lab", "--yes"},
       R"({"method":"GET","path":"/api/v1/deployments/dep-000001","status":200,"body":{"status":"ok"}})", 1,
       none + "; " + kFollowUp + "\n", true},
      {"the stop reply", {"deploy", "--name", "lab", "--yes", "--cleanup", "stop"},
       R"({"method":"POST","path":"/api/v1/deployments/dep-000001/stop","status":200,"body":{"deployment":)" +
           kOtherCore + "}}",
       1, "cleanup stop failed: " + other + "; " + kFollowUp + "\n", false},
      {"the attach-test reply", {"deploy", "--name", "lab", "--verify", "--yes"},
       R"({"method":"POST","path":"/api/v1/deployments/dep-000001/attach-tests","status":200,"body":{"status":"ok"}})",
       1, "deployment " + kId + " is ready, but attach test could not start: " + none + "; " + kFollowUp + "\n",
       true},
      // The receipt's refresh is best effort: refused, it leaves the record the run holds.
      {"the receipt's refresh", {"deployments", "create", "--name", "lab", "--yes"},
       R"({"method":"GET","path":"/api/v1/deployments/dep-000001","status":200,"body":{"deployment":)" + kOtherCore +
           "}}",
       0, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sim sim({"--time-scale", "150"});
    TempDir home;
    sim.insert(kOtherCore);
    sim.fault(c.fault);
    const RunResult r = runZqv(testing_support::signedIn(home, sim, c.args));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(r.err.ends_with(c.errEnd)) << r.err;
    EXPECT_EQ(receiptId(r), c.receipt ? kId : "") << r.out;
    EXPECT_FALSE(mentions(sim.requests(), "dep-other"));
  }
}

TEST(NeverUntraced, ACreateWhoseReplyIsLostNamesTheRequestedName) {
  struct Case {
    std::string name;
    std::vector<std::string> server;  // the scripted server's arguments, or
    std::string fault;                // a fault of the simulator's create
    std::string errEnd;
  };
  // Every GET (the login check, the preflight list) answers with a body both can read.
  const std::string reads = R"({"deployments":[],"ownerId":"o"})";
  const std::vector<Case> cases = {
      {"connection closed", {"--mode", "close-after-write", "--body", reads}, "", kUnconfirmed},
      {"connection reset", {"--mode", "reset-after-write", "--body", reads}, "", kUnconfirmed},
      {"body cut short", {"--mode", "cut-after-write", "--body", reads}, "", kUnconfirmed},
      {"HTML instead of JSON", {},
       R"({"method":"POST","path":"/api/v1/deployments","status":201,"contentType":"text/html","body":"<html>ok</html>"})",
       kUnconfirmed},
      {"a 201 without an id", {},
       R"({"method":"POST","path":"/api/v1/deployments","status":201,"body":{"deployment":{"name":"lab"}}})",
       "the create reply names no deployment id" + kUnconfirmed},
      {"a gateway error", {}, R"({"method":"POST","path":"/api/v1/deployments","status":502,"body":"<html/>"})",
       "unexpected zqv API error (502)" + kUnconfirmed},
      // A refusal creates nothing: its error stands alone.
      {"a refusal", {},
       R"({"method":"POST","path":"/api/v1/deployments","status":409,"body":{"code":"QUOTA_FULL","message":"full"}})",
       "\nQUOTA_FULL: full\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    RunResult r;
    std::vector<std::string> sent;
    if (!c.server.empty()) {
      ScriptedServer server(c.server);
      RunOptions o;
      o.args = {"--api-url", server.url(), "deploy", "--name", "lab", "--yes", "--cleanup", "destroy"};
      o.env = testing_support::baseEnv(home.path());
      o.env["ZQV_CONFIG_DIR"] = home.file("cfg");
      o.env["ZQV_API_TOKEN"] = "tok";
      o.closedStdin = true;
      r = runZqv(o);
      for (const auto& e : server.requests()) sent.push_back(e.method + " " + e.target);
    } else {
      Sim sim({"--time-scale", "150"});
      sim.fault(c.fault);
      r = runZqv(testing_support::signedIn(home, sim, {"deploy", "--name", "lab", "--yes", "--cleanup", "destroy"}));
      sent = sim.requests();
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.ends_with(c.errEnd)) << r.err;
    // Nothing follows the create: no id is known to send anything to.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), "POST /api/v1/deployments");
  }
}

TEST(NeverUntraced, AFailedCleanUpNamesTheCoreAndTheCommands) {
  struct Case {
    std::string name;
    std::vector<std::string> simArgs;
    std::string fault;
    std::vector<std::string> args;
    std::string stdoutPath;
    std::string errEnd;
  };
  const std::vector<Case> cases = {
      {"destroy refused", {}, R"({"method":"DELETE","path":"/api/v1/deployments/","status":500})",
       {"deploy", "--name", "lab", "--yes", "--cleanup", "destroy"}, "",
       "cleanup destroy failed: SIMULATED_FAILURE: simulated failure; " + kFollowUp + "\n"},
      {"token expired mid-run", {"--fault", "expire-tokens-after=4"}, "",
       {"deploy", "--name", "lab", "--yes", "--cleanup", "stop"}, "",
       "cleanup stop failed: AUTHENTICATION_REQUIRED: sign in again; " + kFollowUp + "\n"},
      {"standard output closed", {}, "", {"deploy", "--name", "lab", "--yes"}, "/dev/full",
       "write error: standard output; " + kFollowUp + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> simArgs = {"--time-scale", "150"};
    simArgs.insert(simArgs.end(), c.simArgs.begin(), c.simArgs.end());
    Sim sim(simArgs);
    TempDir home;
    if (!c.fault.empty()) sim.fault(c.fault);
    RunOptions o = testing_support::signedIn(home, sim, c.args);
    o.stdoutPath = c.stdoutPath;
    const RunResult r = runZqv(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.ends_with(c.errEnd)) << r.err;
  }
}

/// Waits until the simulator has received `request` ("METHOD path").
void awaitRequest(const Sim& sim, RunningZqv& zqv, const std::string& request) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (zqv.running() && !mentions(sim.requests(), request) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

/// A signal in each phase of a deploy: the run ends with the signal's status
/// and the way back, whether the service may have created the core or has.
/// One test per phase and signal, as each holds its phase for a while.
struct SignalCase {
  std::string name;  // the phase and the signal
  int signal;
  std::string fault;    // holds the run in the phase
  std::string request;  // the request that shows the run is in it
  bool created;         // the deployment's id is known
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class NeverUntracedSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(NeverUntracedSignal, EndsWithTheWayBack) {
  const SignalCase& c = GetParam();
  const std::string notice =
      c.created ? "\ninterrupted; continue with `zqv operations wait " + kId + "`, stop it with `zqv deployments stop " +
                      kId + " --yes` or destroy it with `zqv deployments destroy " + kId + " --yes`\n"
                : "\ninterrupted; the service may have created deployment \"lab\"; check with `zqv deployments`\n";
  Sim sim({"--time-scale", "150"});
  TempDir home;
  sim.fault(c.fault);
  RunningZqv zqv(
      testing_support::signedIn(home, sim, {"deploy", "--name", "lab", "--verify", "--yes", "--cleanup", "destroy"}));
  awaitRequest(sim, zqv, c.request);
  ASSERT_EQ(kill(zqv.pid(), c.signal), 0);
  const RunResult r = zqv.finish();
  EXPECT_EQ(r.status, 128 + c.signal);
  EXPECT_TRUE(r.err.ends_with(notice)) << r.err;
}

const std::string kHoldCreate = R"({"method":"POST","path":"/api/v1/deployments","delayMs":20000})";
const std::string kHoldPolls = R"({"method":"GET","path":"/api/v1/deployments/dep-000001","delayMs":20000})";
const std::string kHoldAttach =
    R"({"method":"POST","path":"/api/v1/deployments/dep-000001/attach-tests","delayMs":20000})";
const std::string kHoldDestroy = R"({"method":"DELETE","path":"/api/v1/deployments/dep-000001","delayMs":20000})";

INSTANTIATE_TEST_SUITE_P(
    AtEachPhase, NeverUntracedSignal,
    ::testing::Values(SignalCase{"CreateInt", SIGINT, kHoldCreate, "POST /api/v1/deployments", false},
                      SignalCase{"CreateTerm", SIGTERM, kHoldCreate, "POST /api/v1/deployments", false},
                      SignalCase{"CreateHup", SIGHUP, kHoldCreate, "POST /api/v1/deployments", false},
                      SignalCase{"WaitInt", SIGINT, kHoldPolls, "GET /api/v1/deployments/dep-000001", true},
                      SignalCase{"WaitTerm", SIGTERM, kHoldPolls, "GET /api/v1/deployments/dep-000001", true},
                      SignalCase{"WaitHup", SIGHUP, kHoldPolls, "GET /api/v1/deployments/dep-000001", true},
                      SignalCase{"AttachTestStartInt", SIGINT, kHoldAttach,
                                 "POST /api/v1/deployments/dep-000001/attach-tests", true},
                      SignalCase{"CleanUpTerm", SIGTERM, kHoldDestroy,
                                 "DELETE /api/v1/deployments/dep-000001", true}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

}  // namespace
