// Security properties of the built zqv: the token never travels in a process's
// argument list, the files a login writes are private, and text from the
// service cannot drive the user's terminal.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/harness.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runZqv;
using testing_support::Sim;
using testing_support::TempDir;

// --- the token and argument lists -------------------------------------------

/// Collects the command line of every process it sees under /proc, sweeping
/// again and again until stopped.
class CommandLineWatcher {
 public:
  CommandLineWatcher() : thread_([this] { watch(); }) {}
  ~CommandLineWatcher() { stop(); }

  std::set<std::string> stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return seen_;
  }

 private:
  void watch() {
    while (!done_) {
      DIR* proc = opendir("/proc");
      if (proc == nullptr) return;
      while (const dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        // Plain reads: a process that ends mid-read makes read() fail with
        // ESRCH, which a stream would turn into an exception.
        std::string line;
        int fd = ::open((std::string("/proc/") + entry->d_name + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) line.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
        for (char& c : line) {
          if (c == '\0') c = ' ';
        }
        if (!line.empty()) seen_.insert(line);
      }
      closedir(proc);
      // A short pause keeps the sweep from taking a whole core from the run.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::atomic<bool> done_{false};
  std::set<std::string> seen_;
  std::thread thread_;
};

TEST(TokenSecrecy, StoredTokenIsInNoProcessArgumentListDuringLogin) {
  // Linux only: the argument lists of other processes are read from /proc.
  if (access("/proc/self/cmdline", R_OK) != 0) GTEST_SKIP() << "no /proc to watch argument lists in";
  Sim sim({"--auto-approve", "1", "--login-interval", "1"});
  TempDir home;
  const std::string bin = home.file("bin");
  fs::create_directories(bin);
  const std::string input = home.file("security.stdin");
  // The keychain tool: a write takes a second (so the watcher sees it run)
  // and keeps what came on standard input; a read answers with that password.
  testing_support::writeScript(bin, "security",
                               "case \"$1\" in\n"
                               "  -i) sleep 1; cat >> '" + input + "' ;;\n"
                               "  find-generic-password) sed -n 's/.* -w \"\\([^\"]*\\)\".*/\\1/p' '" + input +
                                   "' | tail -n 1 ;;\n"
                               "esac\n"
                               "exit 0\n");
  RunOptions o;
  o.args = {"auth", "login", "--api-url", sim.url()};
  o.env = testing_support::baseEnv(home.path());
  o.env.erase("ZQV_NO_KEYCHAIN");
  o.env["PATH"] = bin + ":" + o.env["PATH"];
  o.env["ZQV_CONFIG_DIR"] = home.file("cfg");
  o.closedStdin = true;

  CommandLineWatcher watcher;
  const RunResult r = runZqv(o);
  const std::set<std::string> seen = watcher.stop();

  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Token stored in keychain."), std::string::npos) << r.out;
  std::smatch match;
  const std::string written = testing_support::readFile(input);
  ASSERT_TRUE(std::regex_search(written, match, std::regex("zqv_[0-9A-Za-z]+"))) << written;
  const std::string token = match.str();

  bool sawWrite = false;
  for (const std::string& line : seen) {
    if (line.find(bin + "/security -i") != std::string::npos) sawWrite = true;
    EXPECT_EQ(line.find(token), std::string::npos) << "token in an argument list: " << line;
  }
  EXPECT_TRUE(sawWrite) << "the watcher never saw the keychain write run";
}

// --- private files ------------------------------------------------------------

TEST(PrivateFiles, LoginKeepsDirectoryAndFilesPrivateWhateverTheUmask) {
  Sim sim({"--auto-approve", "0", "--login-interval", "1"});
  TempDir home;
  const std::string dir = home.file("cfg");
  RunOptions o;
  o.args = {"auth", "login", "--api-url", sim.url()};
  o.env = testing_support::baseEnv(home.path());
  o.env["ZQV_CONFIG_DIR"] = dir;
  o.closedStdin = true;

  // An open umask: only modes the program sets itself make the files private.
  const mode_t saved = umask(0);
  const RunResult first = runZqv(o);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(testing_support::fileMode(dir), 0700);
  EXPECT_EQ(testing_support::fileMode(dir + "/config.json"), 0600);
  EXPECT_EQ(testing_support::fileMode(dir + "/token"), 0600);

  // Files loosened since are narrowed again by the next write. (Loosened so
  // far that others may write them, they are refused instead: trust_test.cc.)
  chmod((dir + "/config.json").c_str(), 0644);
  chmod((dir + "/token").c_str(), 0644);
  const RunResult second = runZqv(o);
  umask(saved);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(testing_support::fileMode(dir + "/config.json"), 0600);
  EXPECT_EQ(testing_support::fileMode(dir + "/token"), 0600);
}

// --- escape sequences from the service ----------------------------------------

/// A name that would retitle the window and clear the screen if written raw.
const std::string kHostileRecord = R"({"id":"dep-evil","name":"\u001b]0;pwned\u0007evil\u001b[2J",
  "provider":"aws-cli","state":"stopped","serviceStatus":"stopped","region":"us-east-1",
  "updatedAt":"2026-03-01T12:00:00.000Z","lifecycle":{"label":"Stopped\u001b[5m","detail":"","tone":"muted"},
  "providerJob":{"status":"succeeded","stage":"stopped","message":"Stopped"},
  "events":[{"at":"2026-03-01T12:00:00.000Z","source":"provider","stage":"stop\u001b[31m",
             "message":"done\u001b]0;pwned\u0007 now\u001b[2J"}],
  "logTail":"boot\u001b[2J\nstopped\u001b]0;pwned\u0007\n"})";

/// A launch in progress whose job text carries escapes.
const std::string kHostileWait = R"({"id":"dep-wait","name":"lab","provider":"aws-cli","state":"provisioning",
  "serviceStatus":"starting","updatedAt":"2026-03-01T12:00:00.000Z",
  "providerJob":{"status":"running","stage":"installing\u001b[2J","message":"Installing\u001b]0;pwned\u0007"}})";

/// An error reply whose code and message carry escapes.
const std::string kHostileError = R"({"code":"BROKEN\u001b[31m","message":"boom\u001b]0;pwned\u0007"})";

bool hasRawControl(const std::string& text) {
  return text.find('\x1b') != std::string::npos || text.find('\x07') != std::string::npos;
}

struct HostileText : ::testing::Test {
  Sim sim;
  TempDir home;

  void SetUp() override {
    for (const std::string& record : {kHostileRecord, kHostileWait}) sim.insert(record);
  }

  enum class Output { pipe, terminal };

  RunResult zqv(std::vector<std::string> words, Output output) const {
    RunOptions o = testing_support::signedIn(home, sim, words);
    o.terminal = output == Output::terminal;
    o.timeoutSeconds = 30;
    return runZqv(o);
  }
};

TEST_F(HostileText, TableAndEventLinesAreNeutralisedOnATerminalAndRawInAPipe) {
  const RunResult table = zqv({"deployments"}, Output::terminal);
  ASSERT_EQ(table.status, 0) << table.out;
  EXPECT_FALSE(hasRawControl(table.out)) << table.out;
  // The name's cell is cut at 24 characters like any other.
  EXPECT_NE(table.out.find("\n<U+001B>]0;pwned<U+0007>  Stopped<U+001B>[5m  "), std::string::npos) << table.out;

  const RunResult events = zqv({"deployments", "events", "dep-evil"}, Output::terminal);
  ASSERT_EQ(events.status, 0) << events.out;
  EXPECT_FALSE(hasRawControl(events.out)) << events.out;
  EXPECT_EQ(events.out,
            "2026-03-01T12:00:00.000Z provider stop<U+001B>[31m done<U+001B>]0;pwned<U+0007> now<U+001B>[2J\n");

  const RunResult piped = zqv({"deployments", "events", "dep-evil"}, Output::pipe);
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, "2026-03-01T12:00:00.000Z provider stop\x1b[31m done\x1b]0;pwned\x07 now\x1b[2J\n");

  // The log tail keeps its line feeds and loses its escapes.
  const RunResult logs = zqv({"deployments", "logs", "dep-evil"}, Output::terminal);
  ASSERT_EQ(logs.status, 0) << logs.out;
  EXPECT_EQ(logs.out, "boot<U+001B>[2J\nstopped<U+001B>]0;pwned<U+0007>\n\n");
}

TEST_F(HostileText, IdentityAndLoginPromptAreNeutralisedOnATerminal) {
  sim.fault(R"({"path":"/api/v1/auth/whoami","status":200,"times":0,"body":{"ownerId":"owner\u001b[2J",)"
            R"("actorId":"actor","email":"dev\u001b]0;pwned\u0007@example.test","authMethod":"device\u001b[31m",)"
            R"("scopes":["read\u001b[5m"]}})");
  const RunResult who = zqv({"auth", "whoami"}, Output::terminal);
  ASSERT_EQ(who.status, 0) << who.out;
  EXPECT_FALSE(hasRawControl(who.out)) << who.out;
  EXPECT_NE(who.out.find("Email: dev<U+001B>]0;pwned<U+0007>@example.test\n"), std::string::npos) << who.out;

  sim.fault(R"({"path":"/api/v1/auth/device/start","status":200,"body":{"deviceCode":"dc",)"
            R"("userCode":"AB\u001b[2JCD","verificationUriComplete":"http://sim.test/device?c=\u001b]0;pwned\u0007",)"
            R"("expiresAt":"2026\u001b[5m","intervalSeconds":1}})");
  sim.fault(R"({"path":"/api/v1/auth/device/poll","status":200,)"
            R"("body":{"status":"approved","token":{"bearerToken":"tok-1"}}})");
  const RunResult login = zqv({"auth", "login"}, Output::terminal);
  ASSERT_EQ(login.status, 0) << login.out;
  EXPECT_FALSE(hasRawControl(login.out)) << login.out;
  EXPECT_TRUE(login.out.starts_with("Authorize zqv terminal login\n"
                                    "Open: http://sim.test/device?c=<U+001B>]0;pwned<U+0007>\n"
                                    "Code: AB<U+001B>[2JCD\n"
                                    "Expires: 2026<U+001B>[5m\n\n"))
      << login.out;
}

TEST_F(HostileText, JsonOutputIsTheSameEscapedTextOnATerminalAndInAPipe) {
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"deployments", "--json"}, {"deployments", "show", "dep-evil"}, {"deployments", "events", "dep-evil", "--json"}}) {
    const RunResult terminal = zqv(words, Output::terminal);
    const RunResult piped = zqv(words, Output::pipe);
    ASSERT_EQ(terminal.status, 0) << terminal.out;
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(terminal.out, piped.out) << words[1];
    EXPECT_FALSE(hasRawControl(piped.out)) << piped.out;
    EXPECT_NE(piped.out.find(words[1] == "events" ? R"(done\u001b]0;pwned\u0007 now\u001b[2J)"
                                                  : R"(\u001b]0;pwned\u0007evil\u001b[2J)"),
              std::string::npos)
        << piped.out;
  }
}

TEST_F(HostileText, ServiceErrorIsNeutralisedOnATerminalAndRawInAPipe) {
  sim.fault(R"({"path":"/api/v1/deployments/dep-evil","status":500,"times":2,"body":)" + kHostileError + "}");

  const RunResult terminal = zqv({"deployments", "show", "dep-evil"}, Output::terminal);
  EXPECT_EQ(terminal.status, 1);
  EXPECT_EQ(terminal.out, "BROKEN<U+001B>[31m: boom<U+001B>]0;pwned<U+0007>\n");

  const RunResult piped = zqv({"deployments", "show", "dep-evil"}, Output::pipe);
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.out, "");
  EXPECT_EQ(piped.err, "BROKEN\x1b[31m: boom\x1b]0;pwned\x07\n");
}

// A service text holding a line feed must not start a line of its own on a
// terminal, where it could pass for zqv's own words; nor may a bidirectional
// override turn the rest of the line around.
TEST_F(HostileText, LineBreaksAndOverridesForgeNoLineOnATerminal) {
  sim.fault(R"({"path":"/api/v1/deployments/dep-evil","status":409,"times":2,"body":)"
            R"({"code":"BUSY","message":"try later\nauth: no token found; run \u0060zqv auth login\u0060\r\u202eX"}})");
  const RunResult terminal = zqv({"deployments", "show", "dep-evil"}, Output::terminal);
  EXPECT_EQ(terminal.status, 1);
  EXPECT_EQ(terminal.out, "BUSY: try later<U+000A>auth: no token found; run `zqv auth login`<U+000D><U+202E>X\n");

  const RunResult piped = zqv({"deployments", "show", "dep-evil"}, Output::pipe);
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err, "BUSY: try later\nauth: no token found; run `zqv auth login`\r\u202eX\n");

  // A progress line stays one line too.
  sim.insert(R"({"id":"dep-lf","name":"lab","provider":"aws-cli",)"
             R"("state":"provisioning","serviceStatus":"starting","updatedAt":"2026-03-01T12:00:00.000Z",)"
             R"("providerJob":{"status":"running","stage":"installing","message":"a\nb\tc"}})");
  const RunResult wait = zqv({"--timeout", "1s", "operations", "wait", "dep-lf"}, Output::terminal);
  EXPECT_EQ(wait.status, 1);
  EXPECT_TRUE(wait.out.starts_with("dep-lf: [installing] a<U+000A>b<U+0009>c\nOPERATION_TIMEOUT: ")) << wait.out;
}

// One wait cycle: the first read passes, the poll after the five-second pause
// fails with the hostile error, so both the progress line and the error line
// reach the terminal.
TEST_F(HostileText, WaitProgressAndItsErrorAreNeutralisedOnATerminal) {
  sim.fault(R"({"path":"/api/v1/deployments/dep-wait","delayMs":0,"times":1})");
  sim.fault(R"({"path":"/api/v1/deployments/dep-wait","status":500,"times":1,"body":)" + kHostileError + "}");

  const RunResult r = zqv({"operations", "wait", "dep-wait"}, Output::terminal);

  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(hasRawControl(r.out)) << r.out;
  EXPECT_EQ(r.out,
            "dep-wait: [installing<U+001B>[2J] Installing<U+001B>]0;pwned<U+0007>\n"
            "BROKEN<U+001B>[31m: boom<U+001B>]0;pwned<U+0007>\n");
}

}  // namespace
