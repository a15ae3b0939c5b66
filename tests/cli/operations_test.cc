/*
 * Tests the operations and attach commands against a Harness whose fake transport answers queued
 * replies in order and records each request. Malformed words are refused with one usage line
 * before anything is sent. `operations wait` reads the record once and picks a wait from it. The
 * command then either returns that wait's error or prints a receipt built from a second read.
 * Failed reads, refusals and time-outs come back as errors, with nothing on standard output.
 * `attach run` asks for confirmation unless --yes is given, posts once, and prints the service's
 * answer as indented JSON.
 */
#include "cli/operations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_harness.h"

namespace {

using namespace std::chrono_literals;
using cli_test::Harness;
using cli_test::job;

cli::options withArgs(std::vector<std::string> args) {
  cli::options opts;
  opts.args = std::move(args);
  return opts;
}

TEST(OperationsCommand, UsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {"operations"}, {"operations", "wait"}, {"operations", "watch", "dep-1"}, {"operations", "Wait", "dep-1"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.size());
    Harness h;
    const core::Status s = cli::operationsCommand(h.ctx, h.client, withArgs(args));
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message, "usage: zqv operations wait <deployment-id>");
    EXPECT_EQ(h.transport->requestCount(), 0u);
  }
}

TEST(AttachCommand, UsageErrors) {
  // As with operations, "start" is not an accepted subcommand, and a missing id gets the same
  // single usage line while nothing is sent.
  const std::vector<std::vector<std::string>> cases = {{"attach"}, {"attach", "run"}, {"attach", "start", "dep-1"}};
  for (const auto& args : cases) {
    Harness h;
    const core::Status s = cli::attachCommand(h.ctx, h.client, withArgs(args));
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message, "usage: zqv attach run <deployment-id>");
    EXPECT_EQ(h.transport->requestCount(), 0u);
  }
}

// Which wait runs is told apart by the failure text each one gives for the
// record read, or by completing at once.
TEST(OperationsCommand, PicksTheWaitFromTheRecordRead) {
  struct Case {
    std::string name;
    api::Deployment record;
    std::string error;  // empty: completes at once and prints the receipt
  };
  auto record = [](auto edit) {
    api::Deployment d;
    d.ID = "dep-1";
    d.UpdatedAt = "2026-03-01T11:59:00Z";
    edit(d);
    return d;
  };
  // Read in order, the cases show the choice. A "stopped" service or a stopping stage picks the
  // stop wait, even with an attach job running. A queued attach job picks the attach wait, which
  // completes at once despite a failed provider job. A succeeded attach job falls through to the
  // runtime wait, which reports the provider job's failure.
  const std::vector<Case> cases = {
      {"stopped service: stop wait", record([](api::Deployment& d) {
         d.ServiceStatus = "stopped";
         d.ProviderJob = job("failed", "stopping_aws_instance", "", "stuck");
       }),
       "deployment dep-1 stop failed at stopping_aws_instance: stuck"},
      {"stopped service completes at once", record([](api::Deployment& d) { d.ServiceStatus = "stopped"; }), ""},
      {"stopping stage: stop wait", record([](api::Deployment& d) {
         d.ProviderJob = job("failed", "stopping_aws_instance", "Stopping");
         d.AttachTestJob = job("running", "registering_ue");
       }),
       "deployment dep-1 stop failed at stopping_aws_instance: Stopping"},
      {"attach job queued: attach wait", record([](api::Deployment& d) {
         d.ProviderJob = job("failed", "installing_core", "broken");
         d.AttachTestJob = job("queued", "queued");
         d.AttachVerified = true;
       }),
       ""},
      {"attach job succeeded: runtime wait", record([](api::Deployment& d) {
         d.ProviderJob = job("failed", "installing_core", "broken");
         d.AttachTestJob = job("succeeded", "attach_verified");
         d.AttachVerified = true;
       }),
       "deployment dep-1 failed at installing_core: broken"},
      {"otherwise: runtime wait", record([](api::Deployment& d) {
         d.ProviderJob = job("failed", "launching_aws_instance", "", "no capacity");
       }),
       "deployment dep-1 failed at launching_aws_instance: no capacity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.transport->reply(200, cli_test::detailBody(c.record));
    // Only the cases that print a receipt take this second reply; failing cases make one request
    // and leave it unused.
    h.transport->reply(200, cli_test::detailBody(c.record));  // the receipt's refresh
    const core::Status s =
        cli::operationsCommand(h.ctx, h.client, withArgs({"operations", "wait", "dep-1", "ignored"}));
    if (c.error.empty()) {
      ASSERT_TRUE(s.has_value()) << s.error().message;
      // attachStatus sorts first among the receipt's keys. With no cleanup record passed, the
      // receipt shows mode keep as completed.
      EXPECT_TRUE(h.out.str().starts_with("{\n  \"attachStatus\": ")) << h.out.str();
      EXPECT_NE(h.out.str().find("\"cleanup\": {\n    \"completed\": true,\n    \"mode\": \"keep\"\n  }"),
                std::string::npos);
      EXPECT_EQ(h.err.str(), "");
      EXPECT_EQ(h.transport->requestCount(), 2u);
    } else {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().message, c.error);
      EXPECT_EQ(h.out.str(), "");
      EXPECT_EQ(h.transport->requestCount(), 1u);
    }
    EXPECT_EQ(h.transport->requests().front().url, "https://svc.test/api/v1/deployments/dep-1");
  }
}

TEST(OperationsCommand, AFailedReadIsReturnedUnchanged) {
  Harness h;
  // The service's code and message are joined as "CODE: message" and returned as they are, with no
  // receipt.
  h.transport->reply(404, R"({"code":"NOT_FOUND","message":"no such deployment"})");
  const core::Status s = cli::operationsCommand(h.ctx, h.client, withArgs({"operations", "wait", "dep-x"}));
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message, "NOT_FOUND: no such deployment");
  EXPECT_EQ(h.out.str(), "");
}

TEST(OperationsCommand, ATimeoutPrintsNoReceipt) {
  Harness h;
  // The launching record's installing_core stage is written once to standard error as a progress
  // line. The one-second limit then ends the wait with OPERATION_TIMEOUT.
  h.transport->reply(200, cli_test::detailBody(cli_test::launching()));
  h.transport->reply(204);
  cli::options opts = withArgs({"operations", "wait", "dep-1"});
  opts.timeout = 1s;
  const core::Status s = cli::operationsCommand(h.ctx, h.client, opts);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().message.starts_with("OPERATION_TIMEOUT: deployment dep-1 remains active"));
  EXPECT_EQ(h.out.str(), "");
  EXPECT_EQ(h.err.str(), "dep-1: [installing_core] Installing the core\n");
}

// --timeout bounds the read that picks the wait: that read carries the
// whole time, and cut by it, the command ends as a wait's time-out does.
TEST(OperationsCommand, TheFirstReadCutByTheDeadlineIsTheTimeOut) {
  Harness h;
  // Every request fails as a reached deadline, so the record read that picks the wait never
  // succeeds.
  h.transport->setHandler([](const api::HttpRequest& req) -> core::Result<api::HttpResponse> {
    return core::fail(api::deadlineReached("Get \"" + req.url + "\": Timeout was reached"));
  });
  cli::options opts = withArgs({"operations", "wait", "dep-1"});
  opts.timeout = 8s;
  const core::Status s = cli::operationsCommand(h.ctx, h.client, opts);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message,
            "OPERATION_TIMEOUT: deployment dep-1 remains active; continue with `zqv operations wait dep-1`");
  ASSERT_EQ(h.transport->requestCount(), 1u);
  // The whole --timeout is handed to that first read as its request timeout.
  EXPECT_EQ(h.transport->lastRequest().timeout, 8s);
  EXPECT_EQ(h.out.str(), "");
  // No wait started, so no progress line was written.
  EXPECT_EQ(h.err.str(), "");
}

// The service's answer carries only some deployment fields. answerJSON shows the command prints it
// re-encoded as a full record: absent strings empty, providerJob null and attachVerified false.
const std::string kActionReply =
    R"({"deployment":{"id":"dep-1","attachTestJob":{"status":"queued","stage":"queued","message":"Queued"}},)"
    R"("runtime":{"ue":"pending"}})";

TEST(AttachCommand, DeclinedSendsNothing) {
  // Any answer but yes declines, including "y" and end of input. The command still succeeds,
  // having printed only the prompt.
  for (const std::string answer : {"no\n", "", "y\n"}) {
    SCOPED_TRACE(answer);
    Harness h(answer);
    const core::Status s = cli::attachCommand(h.ctx, h.client, withArgs({"attach", "run", "dep-1"}));
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(h.out.str(), "Running attach test starts hosted UERANSIM validation. Type yes to continue: ");
    EXPECT_EQ(h.transport->requestCount(), 0u);
  }
}

TEST(AttachCommand, ConfirmedOrYesStartsTheTestAndPrintsTheWholeAnswer) {
  const std::string answerJSON = R"({
  "deployment": {
    "id": "dep-1",
    "name": "",
    "region": "",
    "provider": "",
    "coreImplementation": "",
    "coreProfile": "",
    "state": "",
    "serviceStatus": "",
    "createdAt": "",
    "updatedAt": "",
    "radioSourceCidr": "",
    "endpoints": {
      "amfN2": "",
      "upfN3": ""
    },
    "lifecycle": {
      "label": "",
      "detail": "",
      "tone": ""
    },
    "providerJob": null,
    "attachTestJob": {
      "status": "queued",
      "stage": "queued",
      "message": "Queued"
    },
    "attachVerified": false
  },
  "runtime": {
    "ue": "pending"
  }
}
)";
  const std::string prompt = "Running attach test starts hosted UERANSIM validation. Type yes to continue: ";
  for (const bool yesFlag : {false, true}) {
    SCOPED_TRACE(yesFlag);
    // Without --yes the answer " YES " is accepted, so surrounding spaces and letter case don't
    // matter. With --yes no prompt is written.
    Harness h(yesFlag ? "" : " YES \n");
    h.transport->reply(201, kActionReply);
    cli::options opts = withArgs({"attach", "run", "dep-1", "extra"});
    opts.yes = yesFlag;
    const core::Status s = cli::attachCommand(h.ctx, h.client, opts);
    ASSERT_TRUE(s.has_value()) << s.error().message;
    EXPECT_EQ(h.out.str(), (yesFlag ? "" : prompt) + answerJSON);
    ASSERT_EQ(h.transport->requestCount(), 1u);
    const auto req = h.transport->lastRequest();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.url, "https://svc.test/api/v1/deployments/dep-1/attach-tests");
    EXPECT_EQ(req.body.value_or(""), R"({"confirmAttachTest":true})");
  }
}

TEST(AttachCommand, ARefusalIsReturnedUnchanged) {
  Harness h;
  // A 409 refusal comes back as "CODE: message", and nothing is printed.
  h.transport->reply(409, R"({"code":"INVALID_STATE","message":"deployment is not ready"})");
  cli::options opts = withArgs({"attach", "run", "dep-1"});
  opts.yes = true;
  const core::Status s = cli::attachCommand(h.ctx, h.client, opts);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message, "INVALID_STATE: deployment is not ready");
  EXPECT_EQ(h.out.str(), "");
}

}  // namespace
