// deploy and deployments create through the built zqv against zqv-sim, from
// the create request to the receipt. The simulator runs 150 times faster, so
// a launch takes about two seconds; each waiting run still lasts a poll
// interval or two of five seconds, so the cases here are few.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "testing/harness.h"

namespace {

using core::json::Object;
using core::json::Value;
using testing_support::RunResult;
using testing_support::runZqv;
using testing_support::Sim;
using testing_support::TempDir;

// The preview that a deploy with default options writes to stderr before anything else.
const std::string kPreview =
    "Deployment preview: managed AWS us-east-1, t3.small, 30 GiB gp3, core fivegc, radio source auto-detected /32, "
    "auto-stop after 60 minutes of inactivity. Attach verification is separate unless --verify is set.\n";

struct Deploy : ::testing::Test {
  TempDir home;

  // Runs the binary signed in to sim with the given words; each test's runs share the fixture's
  // home.
  RunResult zqv(const Sim& sim, std::vector<std::string> args) {
    return runZqv(testing_support::signedIn(home, sim, args));
  }

  /// Standard output read as exactly one JSON document.
  static Object receipt(const RunResult& r) {
    auto parsed = core::json::parse(r.out);
    EXPECT_TRUE(parsed.has_value()) << r.out;
    if (!parsed || !std::holds_alternative<Object>(parsed->data)) return {};
    return std::get<Object>(parsed->data);
  }
  static Value at(const Object& o, const std::string& key) {
    auto found = o.find(key);
    return found == o.end() ? Value() : found->second;
  }
  // Two-level lookup; a missing or non-object outer value gives a default Value.
  static Value at(const Object& o, const std::string& key, const std::string& inner) {
    Value outer = at(o, key);
    return std::holds_alternative<Object>(outer.data) ? at(std::get<Object>(outer.data), inner) : Value();
  }
};

// --agent with no --yes and no --cleanup still runs to the end: attach is verified and the cleanup
// mode is keep, so compute stays billed.
TEST_F(Deploy, AgentCreatesVerifiesAndKeepsTheCore) {
  Sim sim({"--time-scale", "150"});
  RunResult r = zqv(sim, {"deploy", "--name", "lab", "--agent"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Object doc = receipt(r);
  EXPECT_EQ(at(doc, "cleanup"), Value(Object{{"completed", true}, {"mode", "keep"}}));
  EXPECT_EQ(at(doc, "attachStatus"), Value("verified"));
  EXPECT_EQ(at(doc, "deployment", "name"), Value("lab"));
  EXPECT_EQ(at(doc, "deployment", "attachVerified"), Value(true));
  EXPECT_EQ(at(doc, "billing", "remaining"), Value("compute, public IPv4, and 30 GiB gp3 storage"));
  const std::string id = std::get<std::string>(at(doc, "operationId").data);
  // The preview comes first; then the waits' progress lines, all on stderr.
  ASSERT_TRUE(r.err.starts_with(kPreview)) << r.err;
  // Right after the preview, the first progress line is prefixed by the operation id from the
  // receipt.
  EXPECT_TRUE(r.err.substr(kPreview.size()).starts_with(id + ": ")) << r.err;

  // The order matters: whoami, then the list, then the create. Attach tests are posted exactly
  // once.
  std::vector<std::string> sent = sim.requests();
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(sent[0], "GET /api/v1/auth/whoami");
  EXPECT_EQ(sent[1], "GET /api/v1/deployments");
  EXPECT_EQ(sent[2], "POST /api/v1/deployments");
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "POST /api/v1/deployments/" + id + "/attach-tests"), 1);
}

TEST_F(Deploy, CleanupStopAndDestroyComplete) {
  Sim sim({"--time-scale", "150"});
  RunResult stopped = zqv(sim, {"deploy", "--name", "lab-stop", "--yes", "--cleanup", "stop"});
  ASSERT_EQ(stopped.status, 0) << stopped.err;
  Object doc = receipt(stopped);
  EXPECT_EQ(at(doc, "cleanup"), Value(Object{{"completed", true}, {"mode", "stop"}}));
  EXPECT_EQ(at(doc, "deployment", "serviceStatus"), Value("stopped"));
  EXPECT_EQ(at(doc, "billing", "remaining"), Value("30 GiB gp3 storage"));
  // Without --verify the attach test is not reported as verified.
  EXPECT_EQ(at(doc, "attachStatus"), Value("not run or not verified"));

  RunResult destroyed = zqv(sim, {"deploy", "--name", "lab-destroy", "--yes", "--cleanup", "destroy"});
  ASSERT_EQ(destroyed.status, 0) << destroyed.err;
  doc = receipt(destroyed);
  EXPECT_EQ(at(doc, "cleanup", "completed"), Value(true));
  EXPECT_EQ(at(doc, "cleanup", "mode"), Value("destroy"));
  EXPECT_TRUE(std::holds_alternative<std::string>(at(doc, "cleanup", "deletedAt").data)) << destroyed.out;
  EXPECT_EQ(at(doc, "billing", "remaining"), Value("none"));
}

// The stall fault holds the launch at installing_core, so a 1 s timeout expires. Destroy cleanup
// still runs, and the receipt is printed before the run exits with status 1.
TEST_F(Deploy, ReadinessTimeoutStillDestroysAndPrintsTheReceiptFirst) {
  Sim sim({"--time-scale", "150", "--fault", "stall=installing_core"});
  RunResult r = zqv(sim, {"deploy", "--name", "lab", "--yes", "--timeout", "1s", "--cleanup", "destroy"});
  EXPECT_EQ(r.status, 1);
  const Object doc = receipt(r);
  const std::string id = std::get<std::string>(at(doc, "operationId").data);
  EXPECT_EQ(at(doc, "cleanup", "completed"), Value(true));
  EXPECT_TRUE(std::holds_alternative<std::string>(at(doc, "cleanup", "deletedAt").data)) << r.out;
  // The core is gone: the message says so instead of calling it active.
  EXPECT_TRUE(r.err.ends_with("\nOPERATION_TIMEOUT: deployment " + id +
                              " was still under way when the time ran out; cleanup destroy completed\n"))
      << r.err;
  // The receipt's last read follows the DELETE. The check at 578 asks the simulator directly and
  // gets 404.
  EXPECT_EQ(sim.requests().back(), "GET /api/v1/deployments/" + id);  // the receipt's refresh after the DELETE
  EXPECT_EQ(sim.call("GET", "/api/v1/deployments/" + id, "", Sim::kToken).status, 404);
}

// The list holds two active cores (ready and provisioning); the stopped one is not counted. The
// oldest candidate is picked by updatedAt among active ones: dep-old (07-01) beats dep-new
// (07-02). dep-off is older still but stopped, so it is skipped.
TEST_F(Deploy, QuotaFullRefusesBeforeCreating) {
  Sim sim;
  for (const char* record : {
           R"({"id":"dep-new","name":"newer","updatedAt":"2026-07-02T10:00:00.000Z","state":"provider_infrastructure_ready",)"
           R"("providerJob":{"status":"succeeded","stage":"provider_infrastructure_ready","message":"ready"}})",
           R"({"id":"dep-old","name":"older","updatedAt":"2026-07-01T10:00:00.000Z","state":"provisioning",)"
           R"("providerJob":{"status":"running","stage":"installing_core","message":"installing"}})",
           R"({"id":"dep-off","name":"parked","updatedAt":"2020-01-01T00:00:00.000Z","state":"stopped",)"
           R"("serviceStatus":"stopped","providerJob":{"status":"succeeded","stage":"stopped","message":"stopped"}})",
       }) {
    sim.insert(record);
  }
  // Clears the log so only zqv's own requests are compared.
  sim.call("DELETE", "/_sim/requests");
  RunResult r = zqv(sim, {"deploy", "--name", "lab", "--yes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "QUOTA_FULL: 2 active managed cores already exist; oldest candidate is older (dep-old, updated "
            "2026-07-01T10:00:00.000Z). Stop it with `zqv deployments stop dep-old --yes`, then retry\n");
  // Only whoami and the list went out: the refusal comes before any POST.
  EXPECT_EQ(sim.requests(), (std::vector<std::string>{"GET /api/v1/auth/whoami", "GET /api/v1/deployments"}));
}

// Unlike deploy, create sends no whoami. It lists, posts and reads the new record once, with no
// wait.
TEST_F(Deploy, CreateWithoutWaitingPrintsTheReceiptAtOnce) {
  Sim sim({"--time-scale", "150"});
  RunResult r = zqv(sim, {"deployments", "create", "--name", "lab", "--radio-source", "198.51.100.0/24", "--core",
                          "free5gc", "--cleanup", "destroy", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "Deployment preview: managed AWS us-east-1, t3.small, 30 GiB gp3, core free5gc, radio source "
            "198.51.100.0/24, auto-stop after 60 minutes of inactivity. Attach verification is separate unless "
            "--verify is set.\n");
  const Object doc = receipt(r);
  EXPECT_EQ(at(doc, "cleanup"), Value(Object{{"completed", true}, {"mode", "keep"}}));
  EXPECT_EQ(at(doc, "deployment", "radioSourceCidr"), Value("198.51.100.0/24"));
  EXPECT_EQ(at(doc, "deployment", "coreImplementation"), Value("free5gc"));
  const std::string id = std::get<std::string>(at(doc, "operationId").data);
  EXPECT_EQ(sim.requests(), (std::vector<std::string>{"GET /api/v1/deployments", "POST /api/v1/deployments",
                                                     "GET /api/v1/deployments/" + id}));
}

TEST_F(Deploy, ARefusedCreateEndsWithTheServicesErrorAndCreatesNothing) {
  Sim sim;
  struct Case {
    std::vector<std::string> args;
    std::string error;  // the last line of standard error
  };
  const std::string cidr =
      "INVALID_ARGUMENT: radioSourceCidr must be empty (the caller's address) or an IPv4 or IPv6 CIDR such as "
      "203.0.113.7/32\n";
  // Cases: a non-CIDR radio source through create, a bare address through deploy, a 64-character
  // name against the 63 limit, and a name holding an escape and a bell character.
  for (const Case& c : std::vector<Case>{
           {{"deployments", "create", "--name", "r", "--radio-source", "hello", "--yes"}, cidr},
           {{"deploy", "--name", "r", "--radio-source", "10.0.0.1", "--agent", "--cleanup", "destroy"}, cidr},
           {{"deployments", "create", "--name", std::string(64, 'r'), "--yes"},
            "INVALID_ARGUMENT: name must be at most 63 characters, not 64\n"},
           {{"deployments", "create", "--name", "r\x1b]0;x\x07", "--yes"},
            "INVALID_ARGUMENT: name must not hold control characters\n"},
       }) {
    RunResult r = zqv(sim, c.args);
    EXPECT_EQ(r.status, 1) << c.args[2];
    EXPECT_EQ(r.out, "") << c.args[2];
    EXPECT_TRUE(r.err.ends_with(c.error)) << r.err;
    // A refused create is reported as a refusal, never as a possible creation.
    EXPECT_EQ(r.err.find("may have created"), std::string::npos) << r.err;
  }
  // The service's own count confirms that none of the four cases created a record.
  auto list = core::json::parse(sim.call("GET", "/api/v1/deployments", "", Sim::kToken).body);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(*list->find("counts")->find("total"), Value(0));
}

}  // namespace
