// The list screen in a real terminal (a detached tmux session) against the
// simulator: the failing count, the order and its key, where the view is,
// the ages, the marks of new rows, and how a terminal without colours or
// without a hidden cursor shows them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "testing/harness.h"

namespace list_e2e {

using testing_support::RunOptions;
using testing_support::Sim;
using testing_support::TempDir;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

/// Polls until `done` holds; false after `seconds` (a bound for a hang, not a
/// measure of speed).
bool soon(const std::function<bool()>& done, int seconds = 20) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string tmuxPath() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::string candidate = std::string(dir) + "/tmux";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

/// A launch that died, and a core that runs (billed) whose attach test failed.
const std::string kFailedLaunch =
    R"({"id":"dep-failed","name":"edge-failed","provider":"aws-cli","region":"eu-west-1","state":"failed",)"
    R"("serviceStatus":"failed","lifecycle":{"label":"Failed","tone":"danger","detail":"disk full"},)"
    R"("providerJob":{"status":"failed","stage":"installing_core","message":"Installing","error":"disk full"},)"
    R"("createdAt":"2026-01-01T00:00:00.000Z","updatedAt":"2026-01-02T00:00:00.000Z"})";
const std::string kFailedAttach =
    R"({"id":"dep-attach","name":"attach-bad","provider":"aws-cli","region":"eu-central-1",)"
    R"("state":"provider_infrastructure_ready","serviceStatus":"running",)"
    R"("lifecycle":{"label":"Attach failed","tone":"danger","detail":"UE registration rejected"},)"
    R"("providerJob":{"status":"succeeded","stage":"provider_infrastructure_ready","message":"Core is ready"},)"
    R"("attachTestJob":{"status":"failed","stage":"registering_ue","message":"Rejected","error":"5GMM cause #7"},)"
    R"("createdAt":"2026-01-01T00:00:00.000Z","updatedAt":"2026-01-02T00:00:00.000Z"})";

/// zqv in a tmux server of its own against a simulator; the server is
/// killed at the end.
class ListSession : public ::testing::Test {
 protected:
  void SetUp() override {
    tmux_ = tmuxPath();
    if (tmux_.empty()) GTEST_SKIP() << "tmux is not installed";
    env_ = testing_support::baseEnv(home_.path());
    env_["ZQV_CONFIG_DIR"] = home_.file("config");
    env_["ZQV_API_TOKEN"] = Sim::kToken;
    env_["TERM"] = "xterm-256color";
    env_["SHELL"] = "/bin/sh";
  }
  void TearDown() override {
    if (!tmux_.empty()) tmux({"kill-server"});
  }

  void open(const Sim& sim, int width, int height, const std::string& prefix = "") {
    const std::string command = "ulimit -c 0; " + prefix + quoted(testing_support::zqvPath()) + " --api-url " +
                                quoted(sim.url()) + "; echo EXIT:$? > " + quoted(home_.file("exit")) + "; sleep 120";
    ASSERT_EQ(tmux({"new-session", "-d", "-s", "zqv", "-x", std::to_string(width), "-y", std::to_string(height),
                    command})
                  .status,
              0);
  }
  testing_support::RunResult tmux(std::vector<std::string> args) const {
    std::vector<std::string> argv = {tmux_, "-L", socket_, "-f", "/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.env = env_;
    options.closedStdin = true;
    options.timeoutSeconds = 20;
    return testing_support::runProgram(argv, options);
  }
  std::string screen() const { return tmux({"capture-pane", "-p", "-t", "zqv"}).out; }
  /// The screen with its colours and attributes as escape sequences.
  std::string styledScreen() const { return tmux({"capture-pane", "-p", "-e", "-t", "zqv"}).out; }
  /// The first line of `text` that holds `part`.
  static std::string lineOf(const std::string& text, const std::string& part) {
    std::stringstream all(text);
    for (std::string line; std::getline(all, line);)
      if (has(line, part)) return line;
    return {};
  }
  /// The table's rows as shown, top to bottom: the lines under the header's rule.
  std::vector<std::string> rows() const {
    std::stringstream all(screen());
    std::vector<std::string> out;
    bool table = false;
    for (std::string line; std::getline(all, line);) {
      if (table && line.find_first_not_of(' ') != std::string::npos) out.push_back(line);
      if (has(line, "\u2500\u2500\u2500")) table = true;
    }
    return out;
  }
  void keys(const std::string& key) const { tmux({"send-keys", "-t", "zqv", key}); }
  bool shows(const std::string& text) const {
    return soon([&] { return has(screen(), text); });
  }
  void quit() {
    keys("q");
    soon([&] { return has(testing_support::readFile(home_.file("exit")), "EXIT:"); });
    EXPECT_EQ(testing_support::readFile(home_.file("exit")), "EXIT:0\n");
  }

  TempDir home_;
  std::string tmux_;
  std::string socket_ = "zqv-list-e2e-" + std::to_string(::getpid());
  std::map<std::string, std::string> env_;
};

TEST_F(ListSession, FailuresComeFirstAndAreCountedAndTheOrderCanChange) {
  Sim sim({"--seed-deployments", "30"});
  sim.insert(kFailedAttach);
  sim.insert(kFailedLaunch);
  open(sim, 140, 20);
  ASSERT_TRUE(shows("edge-failed")) << screen();
  const std::string list = screen();
  // The header: failures and warnings counted apart, the order, the rows in view.
  EXPECT_TRUE(has(list, "1 failing \u00b7 1 warning")) << list;
  EXPECT_TRUE(has(list, "by status \u00b7 1\u201313 of 32")) << list;
  EXPECT_TRUE(has(list, "o sort")) << list;
  // The launch that died, then the core whose attach test failed, then the
  // ready core, then the stopped ones in the service's order.
  std::vector<std::string> shown = rows();
  ASSERT_GE(shown.size(), 4u) << list;
  EXPECT_TRUE(has(shown[0], "edge-failed") && has(shown[0], "Failed")) << list;
  EXPECT_TRUE(has(shown[1], "attach-bad") && has(shown[1], "Attach failed")) << list;
  EXPECT_TRUE(has(shown[2], "lab-0001") && has(shown[2], "Ready")) << list;
  EXPECT_TRUE(has(shown[3], "lab-0002")) << list;
  // Ages, not times: the seeded deployments were made an hour and more ago.
  EXPECT_TRUE(has(list, " Age ")) << list;
  EXPECT_FALSE(has(list, "000Z")) << list;
  EXPECT_TRUE(has(lineOf(list, "lab-0010"), " 1h2")) << list;  // 81 minutes
  EXPECT_TRUE(std::regex_search(lineOf(list, "edge-failed"), std::regex(R"( [0-9]+d +dep-failed)"))) << list;  // days

  keys("G");
  ASSERT_TRUE(shows("20\u201332 of 32")) << screen();
  keys("o");
  ASSERT_TRUE(shows("by newest")) << screen();
  keys("g");
  ASSERT_TRUE(shows("1\u201313 of 32")) << screen();
  shown = rows();
  ASSERT_GE(shown.size(), 2u);
  EXPECT_TRUE(has(shown[0], "lab-0030")) << screen();
  EXPECT_TRUE(has(shown[1], "lab-0029")) << screen();
  keys("o");
  ASSERT_TRUE(shows("by name")) << screen();
  keys("g");  // the selection, lab-0030, stayed selected: at the end by name
  ASSERT_TRUE(shows("1\u201313 of 32")) << screen();
  shown = rows();
  ASSERT_GE(shown.size(), 2u);
  EXPECT_TRUE(has(shown[0], "attach-bad")) << screen();
  EXPECT_TRUE(has(shown[1], "edge-failed")) << screen();
  quit();
}

TEST_F(ListSession, ADeploymentThatAppearsIsMarkedUntilTheCursorReachesIt) {
  Sim sim({"--seed-deployments", "5"});
  open(sim, 120, 24);
  ASSERT_TRUE(shows("lab-0005")) << screen();
  EXPECT_FALSE(has(screen(), "\u2022")) << screen();  // the first list marks nothing
  // Made elsewhere while the list shows: launching, so it comes before the
  // ready and stopped ones.
  sim.insert(R"({"id":"dep-fresh","name":"fresh-core","provider":"aws-cli","region":"us-east-1",)"
             R"("state":"provisioning","serviceStatus":"provisioning",)"
             R"("lifecycle":{"label":"Launching","tone":"progress","detail":"Creating the network"},)"
             R"("providerJob":{"status":"running","stage":"creating_network","message":"Creating the network"}})");
  keys("r");
  ASSERT_TRUE(shows("fresh-core")) << screen();
  // Work under way comes first; the cursor stays with lab-0001, below it.
  const std::vector<std::string> shown = rows();
  ASSERT_GE(shown.size(), 2u) << screen();
  EXPECT_EQ(shown[0].rfind("\u2022 fresh-core", 0), 0u) << screen();
  EXPECT_EQ(shown[1].rfind("  lab-0001", 0), 0u) << screen();
  keys("Enter");
  ASSERT_TRUE(shows("ID:       dep-000001")) << screen();
  keys("b");
  ASSERT_TRUE(shows("fresh-core")) << screen();
  EXPECT_TRUE(has(screen(), "\u2022 fresh-core")) << screen();  // not seen yet
  keys("k");
  ASSERT_TRUE(soon([&] { return !has(screen(), "\u2022"); })) << screen();  // seen
  keys("r");
  ASSERT_TRUE(shows("updated just now")) << screen();
  EXPECT_FALSE(has(screen(), "\u2022")) << screen();
  quit();
}

TEST_F(ListSession, WithoutColoursTheMarkCoversTheStatusAndTheVt100CursorWaitsBottomLeft) {
  Sim sim({"--seed-deployments", "3"});
  sim.insert(kFailedLaunch);
  open(sim, 100, 20, "TERM=vt100 ");
  ASSERT_TRUE(shows("edge-failed")) << screen();
  keys("j");  // the failed row, no longer selected, shows its own style
  ASSERT_TRUE(soon([&] { return has(lineOf(styledScreen(), "lab-0001"), "7m"); })) << styledScreen();
  // Reverse video over "Failed" and not over the spaces after it.
  const std::string failed = lineOf(styledScreen(), "edge-failed");
  const std::size_t at = failed.find("Failed");
  ASSERT_NE(at, std::string::npos) << failed;
  const std::string after = failed.substr(at + 6, 3);
  EXPECT_EQ(after.rfind("\x1b[", 0), 0u) << "the attribute runs on after the text: " << failed;
  EXPECT_TRUE(has(failed.substr(0, at), "7m")) << failed;
  // The cursor is not left at the end of the last line drawn.
  const std::string cursor = tmux({"display-message", "-p", "-t", "zqv", "#{cursor_x} #{cursor_y}"}).out;
  EXPECT_EQ(cursor, "0 19\n");
  quit();
}

}  // namespace list_e2e
