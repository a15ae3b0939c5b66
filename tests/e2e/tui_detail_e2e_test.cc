// The deployment screen in a real terminal (a detached tmux session) against
// the simulator: scroll positions that stay with their deployment, keys that
// do nothing when they apply to nothing, a failed read, the time since the
// work began, and a token refused and then renewed by a login elsewhere.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <sstream>
#include <thread>

#include "testing/harness.h"
#include "testing/os.h"

namespace tui_detail_e2e {

using testing_support::RunOptions;
using testing_support::Sim;
using testing_support::TempDir;

// Substring test; an empty `part` is found in any text, so callers always pass a non-empty marker.
bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

/// Polls until `done` holds; false after `seconds` (a bound for a hang).
bool soon(const std::function<bool()>& done, int seconds = 20) {
  // The deadline is taken on the steady clock, so a change to the wall clock during a test neither
  // shortens nor stretches the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // One last check after the deadline, so a condition that became true during the final 100 ms
  // sleep still counts as met.
  return done();
}

// Only these three fixed directories are tried, not PATH; an empty result makes SetUp skip the
// test.
std::string tmuxPath() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::string candidate = std::string(dir) + "/tmux";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Wraps `text` in single quotes for /bin/sh; each embedded quote becomes '\'' (close, escaped
// quote, reopen), so it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

/// The wall clock `ago` back, as the service writes its times.
std::string stampAgo(std::chrono::seconds ago) {
  // to_time_t drops the fraction of a second; gmtime_r breaks the instant down in UTC, which is
  // what the trailing Z in the format claims.
  const std::time_t at = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - ago);
  std::tm parts{};
  ::gmtime_r(&at, &parts);
  // Room for the 20 characters of the ISO form plus its terminator.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

/// zqv in a tmux server of its own, against a simulator.
class DetailScreen : public ::testing::Test {
 protected:
  // Everything zqv reads (config directory, token) is pointed into the per-test temporary home,
  // and the token goes through the environment only.
  void SetUp() override {
    tmux_ = tmuxPath();
    if (tmux_.empty()) GTEST_SKIP() << "tmux is not installed";
    env_ = testing_support::baseEnv(home_.path());
    env_["ZQV_CONFIG_DIR"] = home_.file("config");
    env_["ZQV_API_TOKEN"] = Sim::kToken;
    env_["TERM"] = "xterm-256color";
    env_["SHELL"] = "/bin/sh";
  }
  // Kills this test's own tmux server, which also ends the shell left sleeping in the pane;
  // nothing to kill when SetUp skipped.
  void TearDown() override {
    if (!tmux_.empty()) tmux({"kill-server"});
  }

  void launch(const Sim& sim, int width = 80, int height = 24) {
    // ulimit -c 0 keeps a crash from leaving a core file; the exit status goes to a file because
    // the pane shows only the screen, and the trailing sleep keeps the pane alive so its last
    // screen can still be captured after zqv ends.
    const std::string command = "ulimit -c 0; " + quoted(testing_support::zqvPath()) + " --api-url " +
                                quoted(sim.url()) + "; echo EXIT:$? > " + quoted(home_.file("exit")) + "; sleep 120";
    ASSERT_EQ(tmux({"new-session", "-d", "-s", "view", "-x", std::to_string(width), "-y", std::to_string(height),
                    command})
                  .status,
              0);
  }
  testing_support::RunResult tmux(std::vector<std::string> args) const {
    // -L gives a private server socket, and -f /dev/null ignores any user tmux config so key
    // handling and sizes are the defaults.
    std::vector<std::string> argv = {tmux_, "-L", socket_, "-f", "/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.env = env_;
    options.closedStdin = true;
    options.timeoutSeconds = 20;
    return testing_support::runProgram(argv, options);
  }
  // -p prints the visible pane as plain text, one line per row.
  std::string pane() const { return tmux({"capture-pane", "-p", "-t", "view"}).out; }
  void press(const std::string& key) const { tmux({"send-keys", "-t", "view", key}); }
  // -l sends the characters literally, so a word such as a deployment name is not parsed as tmux
  // key names.
  void type(const std::string& text) const { tmux({"send-keys", "-t", "view", "-l", text}); }
  bool appears(const std::string& text) const {
    return soon([&] { return holds(pane(), text); });
  }
  /// Opens the deployment named `name` through the list's filter, wherever
  /// the list sorts it.
  void openNamed(const std::string& name) const {
    // The slash opens the filter, the first Enter closes it with the list narrowed to the match,
    // and the second Enter opens the selected row.
    press("/");
    type(name);
    press("Enter");
    press("Enter");
  }
  void quit() const {
    press("q");
    // Waits until the shell has written the status, then requires a clean exit with status 0.
    soon([&] { return holds(testing_support::readFile(home_.file("exit")), "EXIT:"); });
    EXPECT_EQ(testing_support::readFile(home_.file("exit")), "EXIT:0\n");
  }
  /// The POST requests the simulator received: actions sent.
  static std::string posts(const Sim& sim) {
    std::string out;
    // One line per request in the simulator's log; only POSTs change anything, so an empty result
    // means no action was sent.
    for (const std::string& request : sim.requests())
      if (request.starts_with("POST ")) out += request + "\n";
    return out;
  }

  TempDir home_;
  std::string tmux_;
  // The pid in the socket name keeps test processes running at the same time from sharing a tmux
  // server.
  std::string socket_ = "zqv-detail-e2e-" + std::to_string(::getpid());
  std::map<std::string, std::string> env_;
};

TEST_F(DetailScreen, ASidewaysScrollStaysWithItsDeployment) {
  Sim sim;
  std::string wide;
  std::string narrow;
  for (int i = 1; i <= 30; ++i) {
    // The doubled backslash puts a JSON \n escape into the body, which the simulator decodes to a
    // line break; each wide line is over 150 characters, far past 80 columns.
    wide += "wide " + std::to_string(i) + " " + std::string(150, '=') + " end\\n";
    narrow += "short line " + std::to_string(i) + "\\n";
  }
  sim.insert(R"({"id":"dep-wide","name":"widelogs","lifecycle":{"label":"Ready","detail":"","tone":"success"},)"
             R"("logTail":")" + wide + R"("})");
  sim.insert(R"({"id":"dep-short","name":"shortlogs","lifecycle":{"label":"Ready","detail":"","tone":"success"},)"
             R"("logTail":")" + narrow + R"("})");
  launch(sim);
  ASSERT_TRUE(appears("shortlogs")) << pane();
  openNamed("widelogs");
  ASSERT_TRUE(appears("ID:       dep-wide")) << pane();
  // l opens the log pane and w turns wrapping off, which is what makes sideways scrolling
  // possible.
  press("l");
  press("w");
  ASSERT_TRUE(appears("wrap off")) << pane();
  for (int i = 0; i < 3; ++i) press("Right");
  // The position mark says the view starts further right.
  ASSERT_TRUE(appears("\u2190 column 58")) << pane();

  // Back to the list, which still holds the filter typed for widelogs; Escape clears it so
  // shortlogs is listed again.
  press("b");
  ASSERT_TRUE(appears("zqv deployments")) << pane();
  press("Escape");  // the filter goes
  ASSERT_TRUE(appears("shortlogs")) << pane();
  openNamed("shortlogs");
  ASSERT_TRUE(appears("ID:       dep-short")) << pane();
  // Its log pane opens at its end and its first column.
  ASSERT_TRUE(appears("short line 30")) << pane();
  const std::string shown = pane();
  EXPECT_TRUE(holds(shown, "short line 20")) << shown;
  EXPECT_FALSE(holds(shown, "\u2190 column")) << shown;
  quit();
}

TEST_F(DetailScreen, ADimmedKeyAsksNothingAndSendsNothing) {
  Sim sim({"--seed-deployments", "3"});
  launch(sim, 100, 30);
  ASSERT_TRUE(appears("lab-0002")) << pane();
  openNamed("lab-0002");
  ASSERT_TRUE(appears("Status:   Stopped")) << pane();
  // On a stopped deployment s and a answer with a note instead of a y/n prompt, so the y after
  // each must confirm nothing.
  press("s");
  ASSERT_TRUE(appears("s does nothing: the core is stopped already.")) << pane();
  press("y");
  press("a");
  ASSERT_TRUE(appears("a does nothing: the core is stopped.")) << pane();
  press("y");
  // A harmless key sent last; with the pause it gives zqv time to have read s, y, a and y before
  // the checks.
  press("e");  // read after the keys before it
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(holds(pane(), "y/n")) << pane();
  EXPECT_EQ(posts(sim), "");
  quit();
}

TEST_F(DetailScreen, AFailedReadShowsWhatTheListKnew) {
  Sim sim({"--seed-deployments", "3"});
  launch(sim, 100, 30);
  ASSERT_TRUE(appears("lab-0001")) << pane();
  // times 1 makes only the next read of this deployment fail, so the later r reaches the real
  // record.
  sim.fault(R"({"method":"GET","path":"/api/v1/deployments/dep-000001","status":503,"times":1,)"
            R"("body":{"code":"UNAVAILABLE","message":"try again shortly"}})");
  openNamed("lab-0001");
  ASSERT_TRUE(appears("UNAVAILABLE: try again shortly")) << pane();
  const std::string shown = pane();
  // Fields the list already had are shown and marked stale, while the events section says it was
  // not loaded rather than that there are none.
  EXPECT_TRUE(holds(shown, "lab-0001  stale")) << shown;
  EXPECT_TRUE(holds(shown, "ID:       dep-000001")) << shown;
  EXPECT_TRUE(holds(shown, "Status:   Ready \u00b7 could not be read; as the list showed it")) << shown;
  EXPECT_TRUE(holds(shown, "Region:   us-east-1")) << shown;
  EXPECT_TRUE(holds(shown, "Not loaded: the deployment could not be read; r tries again.")) << shown;
  EXPECT_FALSE(holds(shown, "No events.")) << shown;

  press("r");
  // Both conditions are checked on the same poll, so the stale mark must be gone and provider data
  // loaded together.
  ASSERT_TRUE(soon([&] { return !holds(pane(), "stale") && holds(pane(), "Provider:"); })) << pane();
  EXPECT_FALSE(holds(pane(), "Not loaded")) << pane();
  quit();
}

TEST_F(DetailScreen, TheElapsedTimeCountsFromTheStartOfTheWork) {
  Sim sim;
  // updatedAt three minutes back stands for when the stop began; the clock on screen must start
  // from it, not from when the screen opened.
  sim.insert(R"({"id":"dep-busy","name":"busy","state":"stopping","serviceStatus":"stopping","updatedAt":")" +
             stampAgo(std::chrono::minutes(3)) +
             R"(","providerJob":{"status":"running","stage":"stopping_aws_instance","message":"Stopping"},)"
             R"("lifecycle":{"label":"Stopping","detail":"Instance stopping","tone":"info"}})");
  launch(sim, 100, 30);
  ASSERT_TRUE(appears("busy")) << pane();
  openNamed("busy");
  ASSERT_TRUE(appears("ID:       dep-busy")) << pane();
  // Three minutes and a few seconds, not a count from the opening.
  ASSERT_TRUE(appears(" 3:0")) << pane();
  EXPECT_TRUE(holds(pane(), "\u00b7 Instance stopping")) << pane();
  press("b");
  ASSERT_TRUE(appears("zqv deployments")) << pane();
  // The list is still filtered to busy, so Enter reopens it; the clock must resume from updatedAt
  // rather than restart at 0:0x.
  press("Enter");
  ASSERT_TRUE(appears("ID:       dep-busy")) << pane();
  ASSERT_TRUE(appears(" 3:")) << pane();
  EXPECT_FALSE(holds(pane(), " 0:0")) << pane();
  quit();
}

TEST_F(DetailScreen, AfterARefusedTokenALoginElsewhereAndRRecover) {
  // The login below then completes with stdin closed, without anyone approving it.
  Sim sim({"--auto-approve", "2", "--login-interval", "1"});
  // Removing the token from the environment makes zqv use the token file that auth login writes.
  env_.erase("ZQV_API_TOKEN");  // the stored token, read from the token file
  RunOptions login;
  login.args = {"auth", "login", "--api-url", sim.url()};
  login.env = env_;
  login.closedStdin = true;
  ASSERT_EQ(testing_support::runZqv(login).status, 0);
  sim.insert(R"({"id":"dep-one","name":"onelab","lifecycle":{"label":"Ready","detail":"","tone":"success"}})");
  launch(sim, 100, 30);
  ASSERT_TRUE(appears("onelab")) << pane();

  // Every stored token is refused from here on, so the refresh gets an authentication error.
  ASSERT_EQ(sim.call("POST", "/_sim/tokens/expire", "{}").status, 200);
  press("r");
  ASSERT_TRUE(appears("run `zqv auth login`, then press r")) << pane();
  EXPECT_TRUE(holds(pane(), "AUTHENTICATION_REQUIRED")) << pane();

  // A second login with the same options writes a new token; r alone must pick it up, with the
  // view still running.
  const testing_support::RunResult again = testing_support::runZqv(login);
  ASSERT_EQ(again.status, 0) << again.err;
  press("r");
  ASSERT_TRUE(soon([&] { return !holds(pane(), "AUTHENTICATION_REQUIRED") && holds(pane(), "onelab"); })) << pane();
  quit();
}

}  // namespace tui_detail_e2e
