// operations wait and attach run through the built zqv against zqv-sim, with
// frozen records inserted through the simulator's control endpoint.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "core/json.h"
#include "testing/harness.h"

namespace {

using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runZqv;
using testing_support::Sim;
using testing_support::TempDir;

struct OperationsCommands : ::testing::Test {
  Sim sim;
  TempDir home;

  std::map<std::string, std::string> env() const {
    auto e = testing_support::baseEnv(home.path());
    e["ZQV_CONFIG_DIR"] = home.file("cfg");
    e["ZQV_API_TOKEN"] = Sim::kToken;
    return e;
  }

  RunResult zqv(std::vector<std::string> words, std::string input = "") const {
    return runZqv(testing_support::signedIn(home, sim, words, std::move(input)));
  }

  void insert(const std::string& record) const {
    const auto reply = sim.call("POST", "/_sim/deployments", record);
    ASSERT_TRUE(reply.status == 200 || reply.status == 201) << reply.status << " " << reply.body;
  }

  /// "METHOD path" of every API request the simulator saw.
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    const auto reply = sim.call("GET", "/_sim/requests");
    auto doc = core::json::parse(reply.body);
    EXPECT_TRUE(doc.has_value()) << reply.body;
    if (!doc) return lines;
    for (const auto& item : std::get<core::json::Array>(doc->data)) {
      const auto& o = std::get<core::json::Object>(item.data);
      lines.push_back(std::get<std::string>(o.at("method").data) + " " + std::get<std::string>(o.at("path").data));
    }
    return lines;
  }
};

const std::string kStopped = R"({"id":"dep-stopped","name":"lab","provider":"aws-cli","state":"stopped",
  "serviceStatus":"stopped","updatedAt":"2026-03-01T12:00:00.000Z",
  "providerJob":{"status":"succeeded","stage":"stopped","message":"Stopped"}})";

const std::string kProvisioning = R"({"id":"dep-prov","name":"lab","provider":"aws-cli","state":"provisioning",
  "serviceStatus":"starting","updatedAt":"2026-03-01T12:00:00.000Z",
  "providerJob":{"status":"running","stage":"installing_core","message":"Installing the core"}})";

const std::string kReady = R"({"id":"dep-ready","name":"lab","provider":"aws-cli",
  "state":"provider_infrastructure_ready","serviceStatus":"running","updatedAt":"2026-03-01T12:00:00.000Z",
  "providerJob":{"status":"succeeded","stage":"provider_infrastructure_ready","message":"Ready"}})";

TEST_F(OperationsCommands, WaitOnAStoppedDeploymentPrintsTheReceiptAtOnce) {
  insert(kStopped);
  const RunResult r = zqv({"operations", "wait", "dep-stopped"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto doc = core::json::parse(r.out);
  ASSERT_TRUE(doc.has_value()) << r.out;
  const auto& top = std::get<core::json::Object>(doc->data);
  EXPECT_EQ(top.at("operationId"), core::json::Value("dep-stopped"));
  EXPECT_EQ(top.at("dashboardUrl"), core::json::Value(sim.url() + "/dashboard/deployments/dep-stopped"));
  EXPECT_EQ(std::get<core::json::Object>(top.at("billing").data).at("remaining"),
            core::json::Value("30 GiB gp3 storage"));
  EXPECT_EQ(top.at("cleanup"), core::json::Value(core::json::Object{{"completed", true}, {"mode", "keep"}}));
  // One read to pick the wait, one refresh for the receipt; no poll.
  EXPECT_EQ(requests(), (std::vector<std::string>{"GET /api/v1/deployments/dep-stopped",
                                                  "GET /api/v1/deployments/dep-stopped"}));
}

TEST_F(OperationsCommands, WaitTimesOutOnAFrozenLaunch) {
  insert(kProvisioning);
  const RunResult r = zqv({"--timeout", "1s", "operations", "wait", "dep-prov"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "dep-prov: [installing_core] Installing the core\n"
            "OPERATION_TIMEOUT: deployment dep-prov remains active; continue with `zqv operations wait dep-prov`\n");
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], "GET /api/v1/deployments/dep-prov");  // the conditional poll
}

TEST_F(OperationsCommands, AttachRunDeclinedSendsNothing) {
  insert(kReady);
  const RunResult r = zqv({"attach", "run", "dep-ready"}, "no\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Running attach test starts hosted UERANSIM validation. Type yes to continue: ");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(requests().empty());
}

TEST_F(OperationsCommands, AttachRunWithYesStartsTheTest) {
  insert(kReady);
  const RunResult r = zqv({"--yes", "attach", "run", "dep-ready"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto doc = core::json::parse(r.out);
  ASSERT_TRUE(doc.has_value()) << r.out;
  const auto& deployment = std::get<core::json::Object>(std::get<core::json::Object>(doc->data).at("deployment").data);
  EXPECT_EQ(deployment.at("id"), core::json::Value("dep-ready"));
  EXPECT_FALSE(deployment.at("attachTestJob").isNull()) << r.out;
  EXPECT_EQ(requests(), std::vector<std::string>{"POST /api/v1/deployments/dep-ready/attach-tests"});
}

TEST_F(OperationsCommands, UsageErrors) {
  const RunResult ops = zqv({"operations", "list", "dep-1"});
  EXPECT_EQ(ops.status, 1);
  EXPECT_EQ(ops.err, "usage: zqv operations wait <deployment-id>\n");
  const RunResult attach = zqv({"attach", "run"});
  EXPECT_EQ(attach.status, 1);
  EXPECT_EQ(attach.err, "usage: zqv attach run <deployment-id>\n");
  EXPECT_TRUE(requests().empty());
}

/// Starts zqv with stderr on a pipe; the caller reads and signals it.
struct Child {
  pid_t pid = -1;
  int errFd = -1;
};

Child startZqv(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  std::vector<std::string> argv{testing_support::zqvPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envText;
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  std::vector<char*> cargv, cenv;
  for (auto& s : argv) cargv.push_back(s.data());
  cargv.push_back(nullptr);
  for (auto& s : envText) cenv.push_back(s.data());
  cenv.push_back(nullptr);

  int errPipe[2];
  if (pipe2(errPipe, O_CLOEXEC) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(errPipe[1], 2);
    // The test runner may ignore SIGINT; the child must see it as a terminal would.
    signal(SIGINT, SIG_DFL);
    execve(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
  close(errPipe[1]);
  return {pid, errPipe[0]};
}

/// Reads from `fd` until `text` has appeared (any text when empty: to the end
/// of the stream) or the stream ends.
std::string readUntil(int fd, const std::string& text, std::string sofar = "") {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((text.empty() || sofar.find(text) == std::string::npos) && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[512];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    sofar.append(buf, static_cast<std::size_t>(n));
  }
  return sofar;
}

TEST_F(OperationsCommands, CtrlCDuringAWaitEndsAtOnceAndSaysHowToContinue) {
  insert(kProvisioning);
  Child child = startZqv({"--api-url", sim.url(), "operations", "wait", "dep-prov"}, env());
  ASSERT_GT(child.pid, 0);
  const std::string progress = "dep-prov: [installing_core] Installing the core\n";
  std::string err = readUntil(child.errFd, progress);
  ASSERT_NE(err.find(progress), std::string::npos) << err;
  ASSERT_EQ(kill(child.pid, SIGINT), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
  err = readUntil(child.errFd, "", err);
  close(child.errFd);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_EQ(err, progress + "\ninterrupted; continue with `zqv operations wait dep-prov`\n");
  // Reads only: the interrupt sent nothing of its own.
  for (const auto& line : requests()) EXPECT_EQ(line, "GET /api/v1/deployments/dep-prov");
}

}  // namespace
