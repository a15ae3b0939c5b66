// Drives the interactive view in a real terminal (a detached tmux session)
// against the simulator, as a person would: open, act, paste, filter, quit.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "testing/harness.h"
#include "testing/os.h"

namespace {

using testing_support::RunOptions;
using testing_support::Sim;
using testing_support::TempDir;

// With PATH unset it falls back to /usr/bin:/bin; an empty PATH entry means the current directory,
// as in the shell.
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

// Single-quotes for /bin/sh: every ' turns into '\'' (close, escaped quote, reopen), so no
// character of the text is special.
std::string shellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

/// Polls until `done` holds; false after `seconds` (a bound for a hang, not
/// a measure of speed).
bool eventually(const std::function<bool()>& done, int seconds = 20) {
  // Measured on the steady clock, so wall clock jumps cannot end the wait early or make it hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // A final check after the time runs out, so a condition met during the last sleep is not
  // reported as a failure.
  return done();
}

// Plain substring search, used for every screen check.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

/// A tmux server of its own running zqv against a simulator, killed at the end.
class TuiSession : public ::testing::Test {
 protected:
  // tmux missing from PATH skips the test; config, token and terminal type all point into the
  // per-test home so nothing outside it is read or written.
  void SetUp() override {
    tmux_ = findOnPath("tmux");
    if (tmux_.empty()) GTEST_SKIP() << "tmux is not on PATH";
    env_ = testing_support::baseEnv(home_.path());
    env_["ZQV_CONFIG_DIR"] = home_.file("config");
    env_["ZQV_API_TOKEN"] = Sim::kToken;  // through the environment, never the command line
    env_["TERM"] = "xterm-256color";
    env_["SHELL"] = "/bin/sh";
  }
  // Kills only the private server named by socket_, which also ends the sleeping shell in the
  // pane; nothing to do when SetUp skipped.
  void TearDown() override {
    if (!tmux_.empty()) run({"kill-server"});
  }

  /// Starts zqv in a window of `width` by `height`; `prefix` goes before it
  /// on the shell line (for example `env -u LANG`). The exit status is
  /// written to a file when zqv ends.
  void start(const Sim& sim, int width, int height, const std::string& prefix = "") {
    // After zqv, the terminal's modes as it left them, then the exit status.
    const std::string command = "ulimit -c 0; " + prefix + shellQuote(testing_support::zqvPath()) + " --api-url " +
                                shellQuote(sim.url()) + "; status=$?; stty -a > " + shellQuote(modesFile()) +
                                "; echo EXIT:$status > " + shellQuote(exitFile()) + "; sleep 120";
    // new-session -d runs the command detached, in a pane of the given size; status=$? is saved
    // before stty, which would otherwise replace it, and stty -a records the modes zqv left on the
    // terminal.
    ASSERT_EQ(run({"new-session", "-d", "-s", "zqv", "-x", std::to_string(width), "-y", std::to_string(height), command})
                  .status,
              0);
  }

  // Every tmux call targets the private server and ignores user config (-f /dev/null); the
  // 20-second timeout bounds a stuck tmux.
  testing_support::RunResult run(std::vector<std::string> args) const {
    std::vector<std::string> argv = {tmux_, "-L", socket_, "-f", "/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.env = env_;
    options.closedStdin = true;
    options.timeoutSeconds = 20;
    return testing_support::runProgram(argv, options);
  }
  // capture-pane -p prints the pane's visible rows as text.
  std::string screen() const { return run({"capture-pane", "-p", "-t", "zqv"}).out; }
  /// The lines of the screen that hold `part`.
  std::string linesWith(const std::string& part) const {
    // Keeps each screen row containing `part`, newline-terminated; empty when no row matches.
    std::stringstream all(screen());
    std::string out;
    for (std::string line; std::getline(all, line);)
      if (contains(line, part)) out += line + "\n";
    return out;
  }
  // Without -l, tmux reads the argument as a key name, so "Enter" or "Down" send those keys.
  void keys(const std::string& key) const { run({"send-keys", "-t", "zqv", key}); }
  bool shows(const std::string& text) const {
    return eventually([&] { return contains(screen(), text); });
  }
  std::string exitFile() const { return home_.file("exit"); }
  std::string modesFile() const { return home_.file("modes"); }
  /// The pane is as zqv found it: normal screen, cursor shown, cooked input.
  void expectTerminalGivenBack() const {
    // alternate_on 0 means the normal screen is back and cursor_flag 1 means the cursor is
    // visible.
    EXPECT_EQ(run({"display-message", "-p", "-t", "zqv", "#{alternate_on} #{cursor_flag}"}).out, "0 1\n");
    std::stringstream modes(testing_support::readFile(modesFile()));
    std::set<std::string> flags;
    // stty -a prints a disabled flag with a leading minus, such as -icanon, so the plain word is
    // in the set only when the flag is on.
    for (std::string word; modes >> word;) flags.insert(word);
    for (const std::string flag : {"icanon", "echo", "isig", "icrnl", "opost"}) {
      EXPECT_TRUE(flags.contains(flag)) << flag << " is off: " << testing_support::readFile(modesFile());
    }
  }
  /// The pid of zqv, the child of the pane's shell.
  std::string zqvPid() const {
    // pane_pid is the shell running the command line; zqv is that shell's child, and a missing
    // child (-1) gives an empty pid.
    const std::string shell = run({"display-message", "-p", "-t", "zqv", "#{pane_pid}"}).out;
    if (shell.empty()) return {};
    const int child = testing_support::childOf(std::stoi(shell));
    return child < 0 ? std::string() : std::to_string(child);
  }
  std::string exitLine() const {
    // Waits up to 20 seconds for the status line, then returns the file as it is, which is empty
    // if zqv never ended.
    eventually([&] { return contains(testing_support::readFile(exitFile()), "EXIT:"); });
    return testing_support::readFile(exitFile());
  }
  /// The requests that changed something on the service.
  static std::string actions(const Sim& sim) {
    std::string out;
    const std::string log = sim.call("GET", "/_sim/requests").body;
    // Scans the raw JSON log for each "POST" and keeps the text up to the next closing brace, one
    // line per request; with no brace left, substr stops at the end of the log.
    for (std::size_t at = log.find("\"POST\""); at != std::string::npos; at = log.find("\"POST\"", at + 1)) {
      const std::size_t end = log.find('}', at);
      out += log.substr(at, end - at) + "\n";
    }
    return out;
  }

  TempDir home_;
  std::string tmux_;
  // The pid in the name keeps parallel test processes off each other's tmux server.
  std::string socket_ = "zqv-e2e-" + std::to_string(::getpid());
  std::map<std::string, std::string> env_;
};

TEST_F(TuiSession, OpenStopAndQuitInARealTerminal) {
  Sim sim({"--seed-deployments", "3"});
  start(sim, 120, 40);
  ASSERT_TRUE(shows("lab-0003")) << screen();
  const std::string list = screen();
  EXPECT_TRUE(contains(list, "zqv deployments"));
  EXPECT_TRUE(contains(list, "dep-000001"));

  keys("Enter");
  ASSERT_TRUE(shows("ID:       dep-000001")) << screen();
  // s is pressed from the log pane, so the stop prompt is reached from there too, not only from
  // the plain detail.
  keys("l");
  keys("s");
  ASSERT_TRUE(shows("Stop the hosted core lab-0001 (dep-000001)? y/n")) << screen();
  keys("y");
  // The action is sent asynchronously, so the request log is polled until the stop call appears.
  ASSERT_TRUE(eventually([&] { return contains(actions(sim), "/api/v1/deployments/dep-000001/stop"); }))
      << sim.call("GET", "/_sim/requests").body;

  keys("q");
  EXPECT_EQ(exitLine(), "EXIT:0\n");
  // The alternate screen is gone: the pane shows what was there before.
  const std::string after = screen();
  // Neither the list title nor a row may remain, which shows the alternate screen was left rather
  // than merely cleared.
  EXPECT_FALSE(contains(after, "zqv deployments")) << after;
  EXPECT_FALSE(contains(after, "dep-000001")) << after;
  expectTerminalGivenBack();
}

TEST_F(TuiSession, TheTerminalIsGivenBackWhenTheViewDiesOfASignal) {
  // A crash, an abort, and every signal whose default action ends the
  // process: the view's own (INT, TERM, HUP) and the others.
  for (const std::string signal : {"SEGV", "ABRT", "BUS", "QUIT", "TERM", "HUP", "INT", "USR1", "ALRM", "USR2"}) {
    // Each signal gets a fresh simulator and tmux session, so one signal's leftovers cannot pass
    // or fail another.
    SCOPED_TRACE(signal);
    Sim sim({"--seed-deployments", "2"});
    start(sim, 100, 20);
    ASSERT_TRUE(shows("lab-0002")) << screen();
    const std::string pid = zqvPid();
    ASSERT_FALSE(pid.empty());
    ASSERT_EQ(testing_support::runProgram({"/bin/kill", "-" + signal, pid}, RunOptions{}).status, 0);
    // A process killed by a signal leaves the shell a status above 128, never 0.
    EXPECT_NE(exitLine(), "EXIT:0\n");  // it died of the signal
    expectTerminalGivenBack();
    // The files are removed with the server, so the next iteration's exitLine and
    // expectTerminalGivenBack read only what the new run wrote.
    run({"kill-server"});
    ::unlink(exitFile().c_str());
    ::unlink(modesFile().c_str());
  }
}

TEST_F(TuiSession, APromptUnderAnErrorStillShowsTheNameAndTheHelpLine) {
  Sim sim({"--seed-deployments", "3"});
  start(sim, 100, 22);
  ASSERT_TRUE(shows("lab-0003")) << screen();
  keys("Enter");
  ASSERT_TRUE(shows("ID:       dep-000001")) << screen();
  // times 1 fails only the next read, the one the r below triggers.
  sim.call("POST", "/_sim/faults",
           R"({"path":"/api/v1/deployments/dep-000001","status":503,"times":1,)"
           R"("body":{"code":"UNAVAILABLE","message":"try again shortly"}})");
  keys("r");
  ASSERT_TRUE(shows("UNAVAILABLE: try again shortly")) << screen();
  keys("s");
  ASSERT_TRUE(shows("Stop the hosted core lab-0001 (dep-000001)? y/n")) << screen();
  const std::string shown = screen();
  EXPECT_TRUE(contains(shown, "lab-0001")) << shown;
  // At 22 rows the error line must not push the prompt, the title or the help line off the screen.
  EXPECT_TRUE(contains(shown, "b back  e events  l logs  s stop  u resume  a attach  r refresh  q quit")) << shown;
  EXPECT_TRUE(contains(shown, "ID:       dep-000001")) << shown;
  keys("n");
  keys("q");
  EXPECT_EQ(exitLine(), "EXIT:0\n");
}

TEST_F(TuiSession, ARefreshFailingWhileTheServiceIsDownKeepsTheDetail) {
  Sim sim({"--seed-deployments", "2"});
  start(sim, 100, 30);
  ASSERT_TRUE(shows("lab-0002")) << screen();
  keys("Enter");
  ASSERT_TRUE(shows("ID:       dep-000001")) << screen();
  // With the simulator gone every request fails to connect; the check waits for the loading mark
  // to clear so the failed refresh has been handled.
  sim.stop();
  keys("r");
  ASSERT_TRUE(eventually([&] {
    const std::string s = screen();
    return contains(s, "ID:       dep-000001") && !contains(s, "loading");
  })) << screen();
  const std::string shown = screen();
  EXPECT_TRUE(contains(shown, "lab-0001")) << shown;
  EXPECT_TRUE(contains(shown, "Status:   Ready")) << shown;
  // One error line, under the events, says why the data may be old.
  EXPECT_TRUE(contains(shown, "127.0.0.1") || contains(shown, "onnect")) << shown;
  keys("s");
  // A stop confirmed with no service must still leave zqv able to quit with status 0.
  keys("y");
  keys("q");
  EXPECT_EQ(exitLine(), "EXIT:0\n");
}

TEST_F(TuiSession, APastedWordIsNeverTakenAsKeys) {
  Sim sim({"--seed-deployments", "3"});
  start(sim, 100, 30);
  ASSERT_TRUE(shows("lab-0002")) << screen();
  keys("Down");
  keys("Enter");
  ASSERT_TRUE(shows("ID:       dep-000002")) << screen();
  ASSERT_TRUE(contains(screen(), "Stopped")) << screen();  // "u" then "y" would resume it
  // paste-buffer -p wraps the text in paste markers when the application has asked for them; the
  // hand-sent ESC [200~ … ESC [201~ covers the marked form directly.
  run({"set-buffer", "usury"});
  run({"paste-buffer", "-p", "-t", "zqv"});
  // The same word marked by hand, as a terminal sends a paste.
  run({"send-keys", "-t", "zqv", "-l", "\x1b[200~usury\x1b[201~"});
  // Opening the logs, and the wait that follows, show that all input sent before l has been
  // processed.
  keys("l");  // shows the log tail: the paste has been read by then
  ASSERT_TRUE(eventually([&] {
    const std::string s = screen();
    return contains(s, "] ") || contains(s, "No log output yet.");  // log lines carry "[stage] "
  })) << screen();
  // Extra time for any request the paste might have set off to reach the simulator.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(actions(sim), "") << screen();
  EXPECT_FALSE(contains(screen(), "y/n")) << screen();
  keys("q");
  EXPECT_EQ(exitLine(), "EXIT:0\n");
}

TEST_F(TuiSession, StopTurnsTheStatusToStoppedWithoutAnotherKey) {
  // Sixty times faster than life: the stop takes a second or two.
  Sim sim({"--seed-deployments", "1", "--time-scale", "60"});
  start(sim, 100, 30);
  ASSERT_TRUE(shows("lab-0001")) << screen();
  keys("Enter");
  ASSERT_TRUE(shows("Status:   Ready")) << screen();
  keys("s");
  ASSERT_TRUE(shows("Stop the hosted core lab-0001 (dep-000001)? y/n")) << screen();
  keys("y");
  ASSERT_TRUE(shows("Status:   Stopped")) << screen();
  keys("b");
  // The list must also show Stopped once its reload finishes, not the state from before.
  ASSERT_TRUE(eventually([&] {
    const std::string s = screen();
    return contains(s, "zqv deployments") && contains(s, "Stopped") && !contains(s, "loading");
  })) << screen();
  keys("q");
  EXPECT_EQ(exitLine(), "EXIT:0\n");
}

TEST_F(TuiSession, SlashFiltersTheList) {
  Sim sim({"--seed-deployments", "12"});
  start(sim, 100, 30);
  ASSERT_TRUE(shows("lab-0012")) << screen();
  keys("/");
  // Typed in upper case against lower-case names, so the filter must ignore case; "1 of 12" counts
  // the matches against the whole list.
  run({"send-keys", "-t", "zqv", "-l", "LAB-0011"});
  ASSERT_TRUE(shows("1 of 12")) << screen();
  keys("Enter");
  std::string shown = screen();
  EXPECT_TRUE(contains(shown, "lab-0011")) << shown;
  EXPECT_FALSE(contains(shown, "lab-0012")) << shown;
  EXPECT_FALSE(contains(shown, "lab-0001 ")) << shown;
  keys("Enter");
  ASSERT_TRUE(shows("ID:       dep-000011")) << screen();
  keys("b");
  // After going back the filter is still in force; Escape clears it and all twelve rows return.
  keys("Escape");
  ASSERT_TRUE(shows("lab-0012")) << screen();
  keys("q");
  EXPECT_EQ(exitLine(), "EXIT:0\n");
}

TEST_F(TuiSession, ADumbTerminalEndsAtOnceWithOneLine) {
  Sim sim({"--seed-deployments", "1"});
  // A terminal that cannot place the cursor ends zqv with status 1 and a one-line hint before any
  // request that changes something.
  start(sim, 100, 20, "TERM=dumb ");
  EXPECT_EQ(exitLine(), "EXIT:1\n");
  const std::string shown = screen();
  EXPECT_TRUE(contains(shown, "tui: this terminal (TERM=dumb) cannot place the cursor; use `zqv deployments`"))
      << shown;
  EXPECT_TRUE(actions(sim).empty());
}

TEST_F(TuiSession, AnUnknownTerminalTypeIsNamed) {
  Sim sim({"--seed-deployments", "1"});
  // An unknown type also exits 1, with the type quoted in the message.
  start(sim, 100, 20, "TERM=no-such-terminal ");
  EXPECT_EQ(exitLine(), "EXIT:1\n");
  EXPECT_TRUE(contains(screen(), "\"no-such-terminal\"")) << screen();
}

TEST_F(TuiSession, ANewerTerminalTypeIsDrawnAsACloseOneWithANote) {
  Sim sim({"--seed-deployments", "1"});
  // An unknown type whose name starts like a known one is drawn as xterm-256color, and the note is
  // left on screen after exit.
  start(sim, 100, 20, "TERM=xterm-of-the-future ");
  ASSERT_TRUE(shows("lab-0001")) << screen();
  keys("q");
  EXPECT_EQ(exitLine(), "EXIT:0\n");
  EXPECT_TRUE(contains(screen(), "zqv: TERM=xterm-of-the-future is not in this system's terminfo; drawing as "
                                 "xterm-256color"))
      << screen();
}

TEST_F(TuiSession, WithoutALocaleUtf8IsStillDrawn) {
  Sim sim;
  sim.call("POST", "/_sim/deployments",
           R"({"id":"dep-cafe","name":"caf\u00e9","lifecycle":{"label":"Ready","detail":"","tone":"success"}})");
  // env -u removes every locale variable, so zqv must decide on UTF-8 output itself; the rule of
  // box characters shows it did.
  start(sim, 100, 20, "env -u LANG -u LC_ALL -u LC_CTYPE ");
  ASSERT_TRUE(shows("dep-cafe")) << screen();
  const std::string shown = screen();
  EXPECT_TRUE(contains(shown, "caf\u00e9                     Ready")) << shown;
  EXPECT_TRUE(contains(shown, "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500")) << shown;
  keys("q");
  EXPECT_EQ(exitLine(), "EXIT:0\n");
}

TEST_F(TuiSession, AJoinerEmojiKeepsTheColumnsAligned) {
  Sim sim;
  // A woman technologist: three code points joined, drawn in two cells.
  sim.call("POST", "/_sim/deployments",
           R"({"id":"dep-emoji","name":"\ud83d\udc69\u200d\ud83d\udcbb lab","region":"eu-west-1",)"
           R"("lifecycle":{"label":"Ready","detail":"","tone":"success"}})");
  sim.call("POST", "/_sim/deployments",
           R"({"id":"dep-plain","name":"plain lab","region":"eu-west-1",)"
           R"("lifecycle":{"label":"Ready","detail":"","tone":"success"}})");
  start(sim, 120, 20);
  ASSERT_TRUE(shows("dep-emoji")) << screen();
  const std::string shown = screen();
  // Two cells for the emoji, four for " lab", eighteen of padding: the
  // Status column starts where it does for a plain name.
  EXPECT_TRUE(contains(shown, "\U0001F469\u200D\U0001F4BB lab                   Ready              eu-west-1"))
      << shown;
  // The plain row is the reference: both rows must put Ready and eu-west-1 at the same columns.
  EXPECT_TRUE(contains(shown, "plain lab                Ready              eu-west-1")) << shown;
  keys("q");
  EXPECT_EQ(exitLine(), "EXIT:0\n");
}

TEST_F(TuiSession, TheListTurnsReadyByItself) {
  // Ten times faster than life: a resume takes about twelve seconds.
  Sim sim({"--seed-deployments", "2", "--time-scale", "10"});
  // The resume is started through the API before zqv opens, with the billing confirmation the
  // service requires.
  ASSERT_EQ(sim.call("POST", "/api/v1/deployments/dep-000002/resume", R"({"confirmBillableLaunch":true})", Sim::kToken)
                .status,
            200);
  start(sim, 100, 20);
  ASSERT_TRUE(shows("lab-0002")) << screen();
  EXPECT_TRUE(contains(linesWith("lab-0002"), "Resuming")) << screen();
  // No key from here on.
  ASSERT_TRUE(eventually([&] { return contains(linesWith("lab-0002"), "Ready"); }, 60)) << screen();
  // Both seeded deployments are now counted as active.
  EXPECT_TRUE(contains(screen(), "2 active")) << screen();
  keys("q");
  EXPECT_EQ(exitLine(), "EXIT:0\n");
}

TEST_F(TuiSession, AnActionsErrorOutlivesGoingBackAndTheListReload) {
  Sim sim({"--seed-deployments", "3"});
  start(sim, 100, 24);
  ASSERT_TRUE(shows("lab-0003")) << screen();
  keys("Enter");
  ASSERT_TRUE(shows("ID:       dep-000001")) << screen();
  // The stop is refused late, and the list read that going back starts
  // answers later still.
  sim.fault(R"({"method":"POST","path":"/api/v1/deployments/dep-000001/stop","status":409,"delayMs":1000,)"
            R"("body":{"code":"INVALID_STATE","message":"simulated refusal"}})");
  // The list read is delayed 2.5 s against the stop's 1 s, so the refusal arrives while the list
  // is still loading after b.
  sim.fault(R"({"method":"GET","path":"/api/v1/deployments","delayMs":2500})");
  keys("s");
  ASSERT_TRUE(shows("Stop the hosted core lab-0001 (dep-000001)? y/n")) << screen();
  keys("y");
  keys("b");
  ASSERT_TRUE(shows("stop dep-000001: INVALID_STATE: simulated refusal")) << screen();
  ASSERT_TRUE(eventually([&] { return !contains(screen(), "loading"); })) << screen();
  // The error must survive the list reload finishing, not only appear before it.
  EXPECT_TRUE(contains(screen(), "stop dep-000001: INVALID_STATE: simulated refusal")) << screen();
  // Any key counts as having seen the error and clears it.
  keys("j");  // seen: the next key clears it
  ASSERT_TRUE(eventually([&] { return !contains(screen(), "simulated refusal"); })) << screen();
  keys("q");
  EXPECT_EQ(exitLine(), "EXIT:0\n");
}

TEST_F(TuiSession, TheListKeepsItsPlaceAcrossADetail) {
  // Forty rows on a 20-row screen force the list to scroll; fifteen j presses move the selection
  // from lab-0001 to lab-0016.
  Sim sim({"--seed-deployments", "40"});
  start(sim, 100, 20);
  ASSERT_TRUE(shows("lab-0010")) << screen();
  for (int i = 0; i < 15; ++i) keys("j");
  ASSERT_TRUE(shows("lab-0016")) << screen();
  // The rows as shown, their ages aside (a minute may pass meanwhile).
  const auto withoutAges = [](const std::string& text) {
    // Ages such as 5m or 1h30m become AGE, so rows that only aged while the detail was open still
    // compare equal.
    return std::regex_replace(text, std::regex("[0-9]+[dhms]([0-9]+[hm])?"), "AGE");
  };
  const std::string rows = withoutAges(linesWith("lab-00"));
  keys("Enter");
  ASSERT_TRUE(shows("ID:       dep-000016")) << screen();
  keys("b");
  ASSERT_TRUE(eventually([&] { return contains(screen(), "zqv deployments") && !contains(screen(), "loading"); }))
      << screen();
  // Same rows in the same places: the scroll offset and selection survived the detail.
  EXPECT_EQ(withoutAges(linesWith("lab-00")), rows);
  keys("q");
  EXPECT_EQ(exitLine(), "EXIT:0\n");
}

TEST_F(TuiSession, AVt100DrawsWithoutPaddingText) {
  Sim sim({"--seed-deployments", "3"});
  // vt100 terminfo entries carry delay specs written as $<n>; they must be acted on or dropped,
  // never printed, during the run or after it.
  start(sim, 100, 24, "TERM=vt100 ");
  ASSERT_TRUE(shows("lab-0003")) << screen();
  keys("Enter");
  ASSERT_TRUE(shows("ID:       dep-000001")) << screen();
  EXPECT_FALSE(contains(screen(), "$<")) << screen();
  keys("q");
  EXPECT_EQ(exitLine(), "EXIT:0\n");
  EXPECT_FALSE(contains(screen(), "$<")) << screen();
}

TEST_F(TuiSession, ALongEventIsReadWholeAtEightyColumns) {
  Sim sim;
  std::string message = "Attach failed:";
  // Words are added until the message reaches 190 characters; the 13-character cause then takes it
  // past 200, which the assert confirms.
  for (int i = 1; message.size() < 190; ++i) message += " word" + std::to_string(i);
  message += " 5GMM-cause-7";
  ASSERT_GE(message.size(), 200u);
  sim.insert(R"({"id":"dep-long","name":"long","lifecycle":{"label":"Attach failed","detail":"","tone":"danger"},)"
           R"("events":[{"at":"2026-01-01T00:00:00Z","source":"attach-test","stage":"registering_ue","message":")" +
               message + R"("}]})");
  start(sim, 80, 24);
  ASSERT_TRUE(shows("dep-long")) << screen();
  keys("Enter");
  ASSERT_TRUE(shows("ID:       dep-long")) << screen();
  const std::string shown = screen();
  std::stringstream words(message);
  // Every word must be on screen, so the event is wrapped across lines at 80 columns rather than
  // cut off.
  for (std::string word; words >> word;) EXPECT_TRUE(contains(shown, word)) << word << "\n" << shown;
  keys("q");
  EXPECT_EQ(exitLine(), "EXIT:0\n");
}

TEST_F(TuiSession, TheLogTailOpensAtItsEnd) {
  Sim sim;
  std::string tail;
  for (int i = 1; i <= 120; ++i) tail += "log line " + std::to_string(1000 + i) + "\\n";
  sim.insert(R"({"id":"dep-logs","name":"logs","lifecycle":{"label":"Ready","detail":"","tone":"success"},"logTail":")" +
               tail + R"("})");
  start(sim, 100, 24);
  ASSERT_TRUE(shows("dep-logs")) << screen();
  keys("l");
  keys("Enter");
  ASSERT_TRUE(shows("log line 1120")) << screen();
  EXPECT_FALSE(contains(screen(), "log line 1001")) << screen();
  EXPECT_TRUE(contains(screen(), " of 120")) << screen();  // the last line feed starts no line
  keys("q");
  EXPECT_EQ(exitLine(), "EXIT:0\n");
}

}  // namespace
