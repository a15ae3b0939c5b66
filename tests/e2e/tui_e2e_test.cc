// Drives the interactive view in a real terminal (a detached tmux session)
// against the simulator: open a deployment, pick the logs, stop it, quit.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>

#include "testing/harness.h"

namespace {

using testing_support::RunOptions;
using testing_support::Sim;
using testing_support::TempDir;

std::string findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

std::string shellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

/// A tmux server of its own, killed at the end of the test.
class Tmux {
 public:
  Tmux(std::string binary, std::map<std::string, std::string> env)
      : binary_(std::move(binary)), socket_("zqv-e2e-" + std::to_string(::getpid())), env_(std::move(env)) {}
  ~Tmux() { run({"kill-server"}); }

  testing_support::RunResult run(std::vector<std::string> args) const {
    std::vector<std::string> argv = {binary_, "-L", socket_, "-f", "/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.env = env_;
    options.closedStdin = true;
    options.timeoutSeconds = 20;
    return testing_support::runProgram(argv, options);
  }
  std::string screen() const { return run({"capture-pane", "-p", "-t", "zqv"}).out; }
  void keys(const std::string& key) const { run({"send-keys", "-t", "zqv", key}); }

 private:
  std::string binary_;
  std::string socket_;
  std::map<std::string, std::string> env_;
};

/// Polls until `done` holds; false after twenty seconds.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

TEST(TuiEndToEnd, OpenStopAndQuitInARealTerminal) {
  const std::string tmuxBinary = findOnPath("tmux");
  if (tmuxBinary.empty()) GTEST_SKIP() << "tmux is not on PATH";

  Sim sim({"--seed-deployments", "3"});
  TempDir home;
  auto env = testing_support::baseEnv(home.path());
  env["ZQV_CONFIG_DIR"] = home.file("config");
  env["ZQV_API_TOKEN"] = Sim::kToken;  // through the environment, never the command line
  env["TERM"] = "xterm-256color";
  env["SHELL"] = "/bin/sh";
  Tmux tmux(tmuxBinary, env);

  const std::string exitFile = home.file("exit");
  const std::string command = shellQuote(testing_support::zqvPath()) + " --api-url " + shellQuote(sim.url()) +
                              "; echo EXIT:$? > " + shellQuote(exitFile) + "; sleep 120";
  ASSERT_EQ(tmux.run({"new-session", "-d", "-s", "zqv", "-x", "120", "-y", "40", command}).status, 0);

  ASSERT_TRUE(eventually([&] { return tmux.screen().find("lab-0003") != std::string::npos; })) << tmux.screen();
  const std::string list = tmux.screen();
  EXPECT_NE(list.find("zqv deployments"), std::string::npos);
  EXPECT_NE(list.find("dep-000001"), std::string::npos);

  tmux.keys("Enter");
  ASSERT_TRUE(eventually([&] { return tmux.screen().find("ID:       dep-000001") != std::string::npos; }))
      << tmux.screen();

  tmux.keys("l");
  tmux.keys("s");
  ASSERT_TRUE(eventually([&] { return tmux.screen().find("Stop this hosted core? y/n") != std::string::npos; }))
      << tmux.screen();
  tmux.keys("y");
  ASSERT_TRUE(eventually([&] {
    const std::string requests = sim.call("GET", "/_sim/requests").body;
    return requests.find("POST") != std::string::npos &&
           requests.find("/api/v1/deployments/dep-000001/stop") != std::string::npos;
  })) << sim.call("GET", "/_sim/requests").body;

  tmux.keys("q");
  ASSERT_TRUE(eventually([&] { return testing_support::readFile(exitFile).find("EXIT:") != std::string::npos; }))
      << tmux.screen();
  EXPECT_EQ(testing_support::readFile(exitFile), "EXIT:0\n");
  // The alternate screen is gone: the pane shows what was there before.
  const std::string after = tmux.screen();
  EXPECT_EQ(after.find("zqv deployments"), std::string::npos) << after;
  EXPECT_EQ(after.find("dep-000001"), std::string::npos) << after;
}

}  // namespace
