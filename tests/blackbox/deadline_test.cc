// --timeout against a service that answers slowly: every read of a wait gets
// no more than the time left, so the command ends at its deadline with the
// time-out line, not after the service's reply (90 s) or the transport's own
// limit (120 s). The bound asserted is the one promised for --timeout 8s:
// the end within 10 s, start-up included.

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "testing/harness.h"

namespace {

using testing_support::RunResult;
using testing_support::runZqv;
using testing_support::Sim;
using testing_support::TempDir;

const std::string kProvisioning = R"({"id":"dep-prov","name":"lab","provider":"aws-cli","state":"provisioning",
  "serviceStatus":"starting","updatedAt":"2026-03-01T12:00:00.000Z",
  "providerJob":{"status":"running","stage":"installing_core","message":"Installing the core"}})";

const std::string kTimeOut =
    "OPERATION_TIMEOUT: deployment dep-prov remains active; continue with `zqv operations wait dep-prov`";

/// Reads of the deployment answered after 90 s, for ever.
const std::string kSlowReads = R"({"method":"GET","path":"/api/v1/deployments/dep-prov","delayMs":90000,"times":0})";
/// The next read of the deployment answered at once (a rule that changes nothing).
const std::string kOnePromptRead = R"({"method":"GET","path":"/api/v1/deployments/dep-prov","times":1})";

struct Case {
  std::string name;
  std::vector<std::string> faults;  // in order
  std::vector<std::string> words;
  std::string err;  // the whole of standard error
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SlowService : public ::testing::TestWithParam<Case> {};

TEST_P(SlowService, TheCommandEndsAtItsDeadlineWithTheTimeOutLine) {
  const Case& c = GetParam();
  Sim sim;
  TempDir home;
  sim.insert(kProvisioning);
  for (const std::string& rule : c.faults) sim.fault(rule);
  auto options = testing_support::signedIn(home, sim, c.words);
  options.timeoutSeconds = 60;  // a wait that is not cut fails here instead of hanging
  const auto start = std::chrono::steady_clock::now();
  const RunResult r = runZqv(options);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, c.err);
  EXPECT_LT(took, std::chrono::seconds(10)) << "--timeout 8s";
  RecordProperty("tookMs", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

INSTANTIATE_TEST_SUITE_P(
    Timeout, SlowService,
    ::testing::Values(
        // The read that picks the wait is cut at the deadline.
        Case{"EveryReadSlow", {kSlowReads}, {"--timeout", "8s", "operations", "wait", "dep-prov"}, kTimeOut + "\n"},
        // The first read is prompt; the poll at 5 s is cut at 8 s.
        Case{"PollSlow",
             {kOnePromptRead, kSlowReads},
             {"--timeout", "8s", "operations", "wait", "dep-prov"},
             "dep-prov: [installing_core] Installing the core\n" + kTimeOut + "\n"},
        // The stop request is answered; the wait's poll at 5 s is cut at 8 s.
        Case{"StopThenSlowPoll",
             {kSlowReads},
             {"--timeout", "8s", "deployments", "stop", "dep-prov", "--yes"},
             "dep-prov: [stopping_aws_instance] Stopping the t3.small instance\n" + kTimeOut + "\n"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
