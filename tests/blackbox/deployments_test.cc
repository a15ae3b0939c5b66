// The deployments commands through the built zqv against zqv-sim, with exact
// records inserted through the simulator's control endpoint.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/json.h"
#include "testing/harness.h"

namespace {

using testing_support::RunResult;
using testing_support::runZqv;
using testing_support::Sim;
using testing_support::TempDir;

// The column widths are taken from the rows below: name 24, status 18, region 14 and updated 24,
// each followed by two spaces, then the id.
const std::string kHeader = "Name                      Status              Region          Updated                   ID\n";

struct DeploymentsCommands : ::testing::Test {
  TempDir home;
  // Each test gets its own simulator at time scale 150, so stop and resume waits end quickly.
  Sim sim{{"--time-scale", "150"}};

  // stdinText is what the binary reads as the answer to a confirmation prompt.
  RunResult zqv(std::vector<std::string> args, std::string stdinText = "") {
    return runZqv(testing_support::signedIn(home, sim, args, std::move(stdinText)));
  }
};

// Its 30-character name and long lifecycle label exercise truncation. Its events and logTail feed
// the events and logs commands.
const std::string kReady =
    R"({"id":"dep-ready","name":"abcdefghijklmnopqrstuvwxyz0123","region":"us-east-1","state":"provider_infrastructure_ready",)"
    R"("serviceStatus":"running","updatedAt":"2026-07-02T10:00:00.000Z",)"
    R"("lifecycle":{"label":"Ready for the attach test","detail":"Core is ready","tone":"success"},)"
    R"("providerJob":{"status":"succeeded","stage":"provider_infrastructure_ready","message":"Core is ready"},)"
    R"("events":[{"at":"2026-07-02T09:55:00.000Z","source":"api","stage":"queued","message":"Deployment requested"},)"
    R"({"at":"2026-07-02T10:00:00.000Z","source":"provider","stage":"provider_infrastructure_ready","message":"Core is ready"}],)"
    R"("logTail":"line one\nline two"})";
// Its name mixes HTML-special and non-ASCII characters, to check the table's padding and the JSON
// escaping.
const std::string kStopped =
    R"({"id":"dep-stopped","name":"Ä<b>&東京","region":"eu-central-1","state":"stopped","serviceStatus":"stopped",)"
    R"("updatedAt":"2026-07-01T08:00:00.000Z","lifecycle":{"label":"Stopped","detail":"","tone":"muted"},)"
    R"("providerJob":{"status":"succeeded","stage":"stopped","message":"Instance stopped"}})";

// An empty service prints only the header line.
TEST_F(DeploymentsCommands, ListPrintsTheTableOrTheReply) {
  RunResult empty = zqv({"deployments"});
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, kHeader);

  sim.insert(kReady);
  sim.insert(kStopped);
  // The 30-character name is cut to its first 24 characters and the label to 18 ("Ready for the
  // atta"). Extra words after list are ignored.
  const std::string table = kHeader +
                            "abcdefghijklmnopqrstuvwx  Ready for the atta  us-east-1       2026-07-02T10:00:00.000Z  "
                            "dep-ready\n"
                            "Ä<b>&東京                   Stopped             eu-central-1    2026-07-01T08:00:00.000Z  "
                            "dep-stopped\n";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"deployments"}, {"deployments", "list"}, {"deployments", "list", "extra"}}) {
    RunResult r = zqv(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, table);
    EXPECT_EQ(r.err, "");
  }

  RunResult json = zqv({"deployments", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find(R"("name": "Ä\u003cb\u003e\u0026東京")"), std::string::npos) << json.out;
  EXPECT_EQ(json.out.find("<"), std::string::npos);
  auto parsed = core::json::parse(json.out);
  ASSERT_TRUE(parsed.has_value()) << json.out;
  const auto& reply = std::get<core::json::Object>(parsed->data);
  EXPECT_EQ(std::get<core::json::Array>(reply.at("deployments").data).size(), 2u);
  EXPECT_TRUE(reply.contains("updatedAt"));
  EXPECT_TRUE(reply.contains("counts"));
}

TEST_F(DeploymentsCommands, ShowLogsAndEventsInBothModes) {
  sim.insert(kReady);
  // Plain show prints the deployment object itself; with --json it is wrapped under "deployment".
  RunResult show = zqv({"deployments", "show", "dep-ready"});
  ASSERT_EQ(show.status, 0) << show.err;
  EXPECT_TRUE(show.out.starts_with("{\n  \"id\": \"dep-ready\",\n  \"name\": \"abcdefghijklmnopqrstuvwxyz0123\",\n"))
      << show.out;
  RunResult showJson = zqv({"deployments", "show", "dep-ready", "--json"});
  ASSERT_EQ(showJson.status, 0) << showJson.err;
  EXPECT_TRUE(showJson.out.starts_with("{\n  \"deployment\": {\n    \"id\": \"dep-ready\",\n")) << showJson.out;
  EXPECT_TRUE(showJson.out.ends_with("  }\n}\n"));

  RunResult logs = zqv({"deployments", "logs", "dep-ready"});
  EXPECT_EQ(logs.status, 0) << logs.err;
  // The stored tail "line one\nline two" comes back with a trailing newline, as the JSON form
  // shows. Plain output adds one more, so it ends in a blank line.
  EXPECT_EQ(logs.out, "line one\nline two\n\n");
  RunResult logsJson = zqv({"--json", "deployments", "logs", "dep-ready"});
  EXPECT_EQ(logsJson.out, "{\n  \"log\": {\n    \"tail\": \"line one\\nline two\\n\"\n  }\n}\n");

  RunResult events = zqv({"deployments", "events", "dep-ready"});
  EXPECT_EQ(events.status, 0) << events.err;
  // Plain events print at, source, stage and message separated by single spaces, one line per
  // event, oldest first.
  EXPECT_EQ(events.out,
            "2026-07-02T09:55:00.000Z api queued Deployment requested\n"
            "2026-07-02T10:00:00.000Z provider provider_infrastructure_ready Core is ready\n");
  RunResult eventsJson = zqv({"deployments", "events", "dep-ready", "--json"});
  EXPECT_EQ(eventsJson.out,
            "{\n  \"events\": [\n    {\n      \"at\": \"2026-07-02T09:55:00.000Z\",\n      \"source\": \"api\",\n"
            "      \"stage\": \"queued\",\n      \"message\": \"Deployment requested\"\n    },\n"
            "    {\n      \"at\": \"2026-07-02T10:00:00.000Z\",\n      \"source\": \"provider\",\n"
            "      \"stage\": \"provider_infrastructure_ready\",\n      \"message\": \"Core is ready\"\n    }\n  ]\n}\n");
}

TEST_F(DeploymentsCommands, ErrorsGoToStandardErrorWithStatusOne) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Errors show a missing id, an unknown subcommand, and the service's NOT_FOUND passed through
  // with its code.
  for (const Case& c : std::vector<Case>{
           {{"deployments", "show"}, "deployment id is required for deployments show\n"},
           {{"deployments", "bogus", "x"}, "unknown deployments command: bogus\n"},
           {{"deployments", "show", "dep-missing"}, "NOT_FOUND: deployment dep-missing not found\n"},
       }) {
    RunResult r = zqv(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(DeploymentsCommands, AnsweringNoLeavesTheServiceUntouched) {
  sim.insert(kReady);
  // The log is cleared here, so the empty list at the end proves that answering no sends nothing,
  // not even a read.
  sim.call("DELETE", "/_sim/requests");
  struct Case {
    const char* command;
    const char* question;
  };
  for (const Case& c : std::vector<Case>{
           {"stop", "Stopping may affect a running hosted core."},
           {"resume", "Resuming may create or restart billable AWS infrastructure."},
           {"destroy", "Destroying removes deployment-owned cloud resources and cannot be undone."},
       }) {
    RunResult r = zqv({"deployments", c.command, "dep-ready"}, "no\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // The question goes to stdout with no newline, and a refusal still exits with status 0.
    EXPECT_EQ(r.out, std::string(c.question) + " Type yes to continue: ");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(sim.requests(), std::vector<std::string>{});
}

TEST_F(DeploymentsCommands, StopWaitsAndPrintsTheReceiptThenResumeAndDestroy) {
  // A record marked "simulate":true, so the simulator carries its stop and resume through.
  sim.insert(
      R"({"id":"dep-live","name":"lab","state":"provider_infrastructure_ready","serviceStatus":"running",)"
      R"("providerJob":{"status":"succeeded","stage":"provider_infrastructure_ready","message":"Core is ready"},)"
      R"("simulate":true})");
  RunResult stop = zqv({"deployments", "stop", "dep-live"}, "yes\n");
  ASSERT_EQ(stop.status, 0) << stop.err;
  const std::string prompt = "Stopping may affect a running hosted core. Type yes to continue: ";
  ASSERT_TRUE(stop.out.starts_with(prompt)) << stop.out;
  // The receipt follows the prompt on the same stdout, so it is parsed from just past the prompt.
  auto receipt = core::json::parse(stop.out.substr(prompt.size()));
  ASSERT_TRUE(receipt.has_value()) << stop.out;
  const auto& doc = std::get<core::json::Object>(receipt->data);
  EXPECT_EQ(doc.at("cleanup"), core::json::Value(core::json::Object{{"completed", true}, {"mode", "stop"}}));
  EXPECT_EQ(std::get<core::json::Object>(doc.at("billing").data).at("remaining"),
            core::json::Value("30 GiB gp3 storage"));
  // The stop waits for completion, and its progress lines go to stderr.
  EXPECT_TRUE(stop.err.starts_with("dep-live: ")) << stop.err;  // progress lines of the wait

  // --yes skips the question, so stdout begins with the receipt itself.
  RunResult resume = zqv({"deployments", "resume", "dep-live", "--yes"});
  ASSERT_EQ(resume.status, 0) << resume.err;
  EXPECT_TRUE(resume.out.starts_with("{\n  \"deployment\": {\n    \"id\": \"dep-live\",\n")) << resume.out;

  RunResult destroy = zqv({"deployments", "destroy", "dep-live"}, "yes\n");
  ASSERT_EQ(destroy.status, 0) << destroy.err;
  const std::string question =
      "Destroying removes deployment-owned cloud resources and cannot be undone. Type yes to continue: ";
  // The destroy receipt's keys come in this order: billing (nothing remaining), deletedAt,
  // deploymentId.
  ASSERT_TRUE(destroy.out.starts_with(question + "{\n  \"billing\": {\n    \"remaining\": \"none\"\n  },\n"
                                                 "  \"deletedAt\": \""))
      << destroy.out;
  EXPECT_TRUE(destroy.out.ends_with("\",\n  \"deploymentId\": \"dep-live\"\n}\n")) << destroy.out;
  // After destroy, show of the same id fails with status 1.
  EXPECT_EQ(zqv({"deployments", "show", "dep-live"}).status, 1);
}

}  // namespace
