// The built zqv under local misuse and a hostile service: tokens that would
// break a header, a closed standard error, a full standard output, a caller
// that ignores Ctrl-C, ids that are shell code, the longest timeout, files
// that are not files, and two logins at once.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/text.h"
#include "testing/harness.h"

namespace {

namespace fs = std::filesystem;
using core::json::Object;
using core::json::Value;
using testing_support::InterruptAtStart;
using testing_support::RunningZqv;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runZqv;
using testing_support::Sim;
using testing_support::TempDir;

// Parses `text` as JSON and records a test failure when it does not parse; anything that is not a
// JSON object comes back as an empty Object, so later lookups find nothing instead of throwing.
Object document(const std::string& text) {
  auto parsed = core::json::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  if (!parsed || !std::holds_alternative<Object>(parsed->data)) return {};
  return std::get<Object>(parsed->data);
}

// Gives "" when the key is missing or its value is not a string, so a bad receipt fails as a
// readable mismatch in the caller's EXPECT rather than as a variant access error.
std::string text(const Object& o, const std::string& key) {
  auto found = o.find(key);
  if (found == o.end() || !std::holds_alternative<std::string>(found->second.data)) return "";
  return std::get<std::string>(found->second.data);
}

/// Waits (30 s at most) until the simulator has seen `count` API requests or
/// zqv has ended.
void awaitRequests(const Sim& sim, RunningZqv& zqv, std::size_t count) {
  // The deadline only bounds the wait; callers check the request count or `running()` themselves
  // afterwards, because this returns silently on timeout.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls every 100 ms and stops early once zqv has exited, so a run that dies does not cost the
  // full 30 seconds.
  while (zqv.running() && sim.requests().size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

/// A launch frozen at one stage: a wait on it never completes.
std::string launching(const std::string& id) {
  // The id goes through `appendQuoted` instead of being pasted between quotes, so ids such as
  // kHostileId still form the body's id string.
  std::string idJSON;
  core::json::appendQuoted(idJSON, id);
  // State "provisioning" with a running provider job keeps `operations wait` polling; its stage
  // and message make the progress line "<id>: [installing_core] Installing the core" that the
  // tests read from standard error.
  return R"({"id":)" + idJSON + R"(,"name":"lab","provider":"aws-cli","state":"provisioning",
    "serviceStatus":"starting","updatedAt":"2026-03-01T12:00:00.000Z",
    "providerJob":{"status":"running","stage":"installing_core","message":"Installing the core"}})";
}

// A stopped deployment with a succeeded job ends `operations wait` at once, which `receiptFor`
// relies on to get a receipt without waiting.
std::string stopped(const std::string& id) {
  std::string idJSON;
  core::json::appendQuoted(idJSON, id);
  return R"({"id":)" + idJSON + R"(,"name":"lab","provider":"aws-cli","state":"stopped",
    "serviceStatus":"stopped","updatedAt":"2026-03-01T12:00:00.000Z",
    "providerJob":{"status":"succeeded","stage":"stopped","message":"Stopped"}})";
}

// --- tokens -------------------------------------------------------------------

TEST(HeaderSafeTokens, LoginApprovedWithALineBreakInTheTokenStoresNothing) {
  Sim sim({"--login-interval", "1"});
  // The poll answers "approved" with a token holding CR LF and a header line; the run must refuse
  // it before writing either file under cfg.
  sim.fault(R"({"path":"/api/v1/auth/device/poll","status":200,)"
            R"("body":{"status":"approved","token":{"bearerToken":"zqv_a\r\nX-Smuggled: 1"}}})");
  TempDir home;
  RunOptions o;
  o.args = {"auth", "login", "--api-url", sim.url()};
  o.env = testing_support::baseEnv(home.path());
  o.env["ZQV_CONFIG_DIR"] = home.file("cfg");
  o.closedStdin = true;

  const RunResult r = runZqv(o);

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "device login approved but the service sent a token with characters a token cannot have; "
            "nothing was stored\n");
  EXPECT_FALSE(fs::exists(home.file("cfg/token")));
  EXPECT_FALSE(fs::exists(home.file("cfg/config.json")));
}

TEST(HeaderSafeTokens, EnvironmentTokenWithALineBreakFailsEveryCommandBeforeAnythingIsSent) {
  Sim sim;
  TempDir home;
  // The commands cover listing, showing, auth, deploy, wait and attach, so each path that sends
  // the token is checked.
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"deployments"},
           {"deployments", "show", "dep-1"},
           {"auth", "status"},
           {"auth", "whoami"},
           {"deploy", "--name", "lab", "--yes"},
           {"operations", "wait", "dep-1"},
           {"attach", "run", "dep-1", "--yes"}}) {
    SCOPED_TRACE(core::join(words, " "));
    RunOptions o = testing_support::signedIn(home, sim, words);
    // Appends CR LF, a header line and another CR LF to an otherwise valid token; every command
    // must stop with the same message and status 1.
    o.env["ZQV_API_TOKEN"] = std::string(Sim::kToken) + "\r\nX-Smuggled: 1\r\n";
    const RunResult r = runZqv(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "auth: ZQV_API_TOKEN holds characters a token cannot have (only visible ASCII is allowed); "
              "set it to the token alone or unset it\n");
  }
  // Checked once after the loop: across all seven commands no request reached the simulator.
  EXPECT_TRUE(sim.requests().empty());
}

TEST(HeaderSafeTokens, TokenFileWithALineBreakNamesTheFileAndTheWayOut) {
  Sim sim;
  TempDir home;
  fs::create_directories(home.file("cfg"));
  // As a login to the simulator leaves it, but for the line break.
  testing_support::writeFile(home.file("cfg/config.json"), "{\"apiUrl\": \"" + sim.url() + "\"}");
  // The second line after the token makes the file invalid; the run must name this path and point
  // to `zqv auth login`.
  testing_support::writeFile(home.file("cfg/token"), std::string(Sim::kToken) + "\nX-Smuggled: 1\n");
  RunOptions o = testing_support::signedIn(home, sim, {"deployments"});
  // Without the environment token, zqv has to read the token file.
  o.env.erase("ZQV_API_TOKEN");
  const RunResult r = runZqv(o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "auth: the token file " + home.file("cfg/token") +
                       " holds characters a token cannot have (only visible ASCII is allowed); run `zqv auth login` "
                       "again\n");
  EXPECT_TRUE(sim.requests().empty());
}

// --- closed and full output streams ---------------------------------------------

// stderr piped into something like `head -n1`: the reader goes away after the
// first line, and the run must still wait, clean up and print its receipt.
TEST(ClosedStandardError, DeployStillCleansUpAndPrintsTheReceipt) {
  Sim sim({"--time-scale", "600"});
  TempDir home;
  // The receipt is expected on standard output while progress goes to standard error; the first
  // error line is the deployment preview.
  RunningZqv zqv(testing_support::signedIn(home, sim, {"deploy", "--name", "lab", "--agent", "--cleanup", "destroy"}));
  const std::string first = zqv.readErrUntil("\n");
  ASSERT_TRUE(first.starts_with("Deployment preview: ")) << first;
  // Closing the read end after one line makes later writes to standard error fail, as with `head
  // -n1`; the run must carry on regardless.
  zqv.closeErr();

  // The wait, attach and destroy cleanup must all finish within 120 seconds.
  const RunResult r = zqv.finish(120);

  EXPECT_EQ(r.status, 0);
  const Object receipt = document(r.out);
  EXPECT_EQ(text(receipt, "attachStatus"), "verified");
  ASSERT_TRUE(receipt.contains("cleanup"));
  const Object& cleanup = std::get<Object>(receipt.at("cleanup").data);
  EXPECT_EQ(cleanup.at("mode"), Value("destroy"));
  EXPECT_EQ(cleanup.at("completed"), Value(true));
  // The core is gone from the service.
  const std::string id = text(receipt, "operationId");
  ASSERT_FALSE(id.empty());
  // A direct GET answering 404, together with the DELETE in the request log, shows the cleanup
  // really destroyed the deployment.
  EXPECT_EQ(sim.call("GET", "/api/v1/deployments/" + id, "", Sim::kToken).status, 404);
  const std::vector<std::string> seen = sim.requests();
  EXPECT_NE(std::find(seen.begin(), seen.end(), "DELETE /api/v1/deployments/" + id), seen.end());
}

TEST(FullStandardOutput, EveryCommandEndsWithOneLineAndStatusOne) {
  // /dev/full accepts the open but fails every write, so each command meets a write error on
  // standard output.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here (a Linux device) to make every write fail";
  Sim sim({"--seed-deployments", "1"});
  TempDir home;
  struct Case {
    std::vector<std::string> words;
    std::string err;
  };
  // Every command that prints gets this single line; "nosuch" fails before printing anything, so
  // it only shows its own error.
  const std::string kWriteError = "write error: standard output\n";
  const Case cases[] = {
      {{"deployments"}, kWriteError},
      {{"deployments", "--json"}, kWriteError},
      {{"deployments", "show", "dep-000001"}, kWriteError},
      {{"deployments", "events", "dep-000001"}, kWriteError},
      {{"deployments", "logs", "dep-000001"}, kWriteError},
      {{"auth", "whoami"}, kWriteError},
      {{"auth", "status"}, kWriteError},
      {{"help"}, kWriteError},
      {{"auth", "logout"}, kWriteError},
      {{"nosuch"}, "unknown command: nosuch\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::join(c.words, " "));
    RunOptions o = testing_support::signedIn(home, sim, c.words);
    o.stdoutPath = "/dev/full";
    const RunResult r = runZqv(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

// Started with standard output closed (`>&-`), the table must not land in
// whatever the run opens next (here the HTTP client's sockets) and pass for
// success.
TEST(ClosedStandardOutput, IsAWriteError) {
  Sim sim({"--seed-deployments", "1"});
  TempDir home;
  RunOptions o = testing_support::signedIn(home, sim, {});
  // sh runs `exec "$0" "$@" >&-`, with $0 the zqv path and $@ the signed-in options followed by
  // "deployments", so zqv starts with descriptor 1 closed.
  std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" >&-", testing_support::zqvPath()};
  argv.insert(argv.end(), o.args.begin(), o.args.end());
  argv.push_back("deployments");
  const RunResult r = testing_support::runProgram(argv, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "write error: standard output\n");
}

// --- signals --------------------------------------------------------------------

TEST(IgnoredInterrupt, StaysIgnoredDuringAWait) {
  Sim sim;
  TempDir home;
  sim.insert(launching("dep-prov"));
  // zqv starts with SIGINT ignored, as under a caller that ignores Ctrl-C; the SIGINT sent below
  // must not end the wait.
  RunningZqv zqv(testing_support::signedIn(home, sim, {"operations", "wait", "dep-prov"}),
                 InterruptAtStart::ignored);
  const std::string progress = "dep-prov: [installing_core] Installing the core\n";
  // The progress line shows the first poll has been answered before the signal is sent.
  ASSERT_EQ(zqv.readErrUntil(progress), progress);

  ASSERT_EQ(kill(zqv.pid(), SIGINT), 0);
  // The poll after the five-second pause still comes: the wait goes on.
  awaitRequests(sim, zqv, 2);
  EXPECT_TRUE(zqv.running());
  // Exactly two requests: the wait went on polling after the ignored signal.
  EXPECT_EQ(sim.requests().size(), 2u);

  // SIGTERM is not ignored: it ends the wait with the hint.
  ASSERT_EQ(kill(zqv.pid(), SIGTERM), 0);
  const RunResult r = zqv.finish();
  // Ending on SIGTERM yields 128 + 15 = 143 on Linux, while still printing the continue hint.
  EXPECT_EQ(r.status, 128 + SIGTERM);
  EXPECT_EQ(r.err, progress + "\ninterrupted; continue with `zqv operations wait dep-prov`\n");
}

// --- commands for the shell ----------------------------------------------------

const std::string kHostileId = "dep-9;touch X;#";

// Each test gets its own simulator and home; `work` stays empty unless a command such as `touch X`
// from the hostile id escapes into the shell.
struct ShellWords : ::testing::Test {
  Sim sim;
  TempDir home;

  void SetUp() override {
    fs::create_directories(home.file("bin"));
    // The fake zqv only appends each of its arguments on its own line to `words`, so a test can
    // compare exactly what the shell passed.
    fs::create_directories(home.file("work"));
    // A zqv that does nothing but note the words it was given, one a line.
    testing_support::writeScript(home.file("bin"), "zqv", "printf '%s\\n' \"$@\" >> '" + home.file("words") + "'\n");
  }

  /// Runs `command` through sh -c in the scratch directory with the fake zqv
  /// first on PATH; returns the words it was given.
  std::string runInShell(const std::string& command) {
    // Removing the previous words makes each call return only its own command's arguments.
    fs::remove(home.file("words"));
    RunOptions o;
    // Only PATH and HOME are set, with the fake zqv ahead of the system directories.
    o.env = {{"PATH", home.file("bin") + ":/usr/bin:/bin"}, {"HOME", home.path()}};
    o.closedStdin = true;
    // `cd` into `work` first, so any file the command creates lands there and `fs::is_empty`
    // detects it.
    const RunResult r = testing_support::runProgram({"/bin/sh", "-c", "cd '" + home.file("work") + "' && " + command}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    return testing_support::readFile(home.file("words"));
  }

  // Inserts the id as a stopped deployment, waits on it and returns the parsed receipt.
  Object receiptFor(const std::string& id) {
    sim.insert(stopped(id));
    const RunResult r = runZqv(testing_support::signedIn(home, sim, {"operations", "wait", id}));
    EXPECT_EQ(r.status, 0) << r.err;
    return document(r.out);
  }
};

TEST_F(ShellWords, ReceiptCommandsForAnIdThatIsShellCodeRunNothingButZqv) {
  const Object receipt = receiptFor(kHostileId);
  ASSERT_EQ(text(receipt, "operationId"), kHostileId);
  const struct {
    std::string key;
    std::string words;
  } commands[] = {
      {"continueCommand", "operations\nwait\n" + kHostileId + "\n"},
      {"stopCommand", "deployments\nstop\n" + kHostileId + "\n--yes\n"},
      {"destroyCommand", "deployments\ndestroy\n" + kHostileId + "\n--yes\n"},
  };
  for (const auto& c : commands) {
    SCOPED_TRACE(c.key);
    // For continueCommand the shell must pass exactly "operations", "wait" and "dep-9;touch X;#"
    // as three words, with the `;touch X` run as nothing.
    EXPECT_EQ(runInShell(text(receipt, c.key)), c.words);
    EXPECT_TRUE(fs::is_empty(home.file("work")));
  }
}

TEST_F(ShellWords, OrdinaryIdsStayAsTheyWere) {
  // Dots, underscores, digits and mixed case are left unquoted in the receipt commands.
  const Object receipt = receiptFor("dep-000001.a_B");
  EXPECT_EQ(text(receipt, "continueCommand"), "zqv operations wait dep-000001.a_B");
  EXPECT_EQ(text(receipt, "stopCommand"), "zqv deployments stop dep-000001.a_B --yes");
  EXPECT_EQ(text(receipt, "destroyCommand"), "zqv deployments destroy dep-000001.a_B --yes");
}

TEST_F(ShellWords, TimeoutAndInterruptHintsQuoteTheId) {
  sim.insert(launching(kHostileId));
  const std::string progress = kHostileId + ": [installing_core] Installing the core\n";

  // With a 1 s timeout the wait prints one progress line, then OPERATION_TIMEOUT with the id
  // single-quoted in the hint.
  const RunResult timedOut =
      runZqv(testing_support::signedIn(home, sim, {"--timeout", "1s", "operations", "wait", kHostileId}));
  EXPECT_EQ(timedOut.status, 1);
  EXPECT_EQ(timedOut.err, progress + "OPERATION_TIMEOUT: deployment " + kHostileId +
                              " remains active; continue with `zqv operations wait 'dep-9;touch X;#'`\n");

  RunningZqv interrupted(testing_support::signedIn(home, sim, {"operations", "wait", kHostileId}));
  ASSERT_EQ(interrupted.readErrUntil(progress), progress);
  ASSERT_EQ(kill(interrupted.pid(), SIGINT), 0);
  const RunResult r = interrupted.finish();
  // 130 is 128 + SIGINT (2): the interrupt ends the wait when it is not ignored.
  EXPECT_EQ(r.status, 130);
  EXPECT_EQ(r.err, progress + "\ninterrupted; continue with `zqv operations wait 'dep-9;touch X;#'`\n");

  // The hint runs the wait on that id and nothing else.
  EXPECT_EQ(runInShell("zqv operations wait 'dep-9;touch X;#'"), "operations\nwait\n" + kHostileId + "\n");
  EXPECT_TRUE(fs::is_empty(home.file("work")));
}

// --- time -----------------------------------------------------------------------

TEST(LongestTimeout, StillWaitsAfterTheFirstPoll) {
  Sim sim;
  TempDir home;
  sim.insert(launching("dep-prov"));
  // The test treats this duration as the longest timeout zqv accepts; the wait must still be
  // running after three requests.
  RunningZqv zqv(testing_support::signedIn(
      home, sim, {"--timeout", "2562047h47m16.854775807s", "operations", "wait", "dep-prov"}));
  // The read, the first poll, and the second poll five seconds later: the
  // deadline check between the two polls passed.
  awaitRequests(sim, zqv, 3);
  EXPECT_TRUE(zqv.running());
  EXPECT_GE(sim.requests().size(), 3u);
  ASSERT_EQ(kill(zqv.pid(), SIGTERM), 0);
  const RunResult r = zqv.finish();
  // Only the absence of OPERATION_TIMEOUT is checked; the run ends because of SIGTERM, so its
  // status is not.
  EXPECT_EQ(r.err.find("OPERATION_TIMEOUT"), std::string::npos) << r.err;
}

// --- local files ----------------------------------------------------------------

TEST(LocalFiles, ConfigAndTokenThatAreNotSmallRegularFilesFailAtOnce) {
  Sim sim;
  struct Case {
    std::string name;
    std::string file;  // "config.json" or "token"
    std::function<void(const std::string& path)> make;
    // Compared after a prefix of "auth: read " or "config: read " and the file's path.
    std::string error;  // after "<prefix><path>: "
  };
  const Case cases[] = {
      {"FIFO", "config.json", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       "not a regular file"},
      {"link to /dev/zero", "config.json", [](const std::string& p) { fs::create_symlink("/dev/zero", p); },
       "not a regular file"},
      {"too large", "config.json",
       [](const std::string& p) { testing_support::writeFile(p, "{\"apiUrl\":\"" + std::string(70000, 'a') + "\"}"); },
       "larger than 64 KiB"},
      {"FIFO", "token", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      {"link to /dev/zero", "token", [](const std::string& p) { fs::create_symlink("/dev/zero", p); },
       "not a regular file"},
      {"too large", "token", [](const std::string& p) { testing_support::writeFile(p, std::string(70000, 'a')); },
       "larger than 64 KiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + c.name);
    // A fresh home for each case, so a file left by an earlier case cannot be read instead.
    TempDir home;
    fs::create_directories(home.file("cfg"));
    const std::string path = home.file("cfg/" + c.file);
    c.make(path);
    RunOptions o = testing_support::signedIn(home, sim, {"deployments"});
    // Removes the environment token so the token cases reach the file; the config cases must fail
    // on config.json regardless.
    o.env.erase("ZQV_API_TOKEN");
    o.timeoutSeconds = 20;
    const RunResult r = runZqv(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, (c.file == "token" ? "auth: read " : "config: read ") + path + ": " + c.error + "\n");
  }
  // No case sent a request: every failure happens before the network is used.
  EXPECT_TRUE(sim.requests().empty());
}

// Each login writes config.json with its service's address and then the token
// that service issued; run side by side they must not mix the two.
TEST(ConcurrentLogins, LeaveConfigAndTokenOfOneService) {
  Sim first({"--auto-approve", "0", "--login-interval", "1"});
  Sim second({"--auto-approve", "0", "--login-interval", "1"});
  TempDir home;
  // Both logins share one cfg directory, so their writes of config.json and token can interleave.
  auto login = [&](const Sim& sim) {
    RunOptions o;
    o.args = {"auth", "login", "--api-url", sim.url()};
    o.env = testing_support::baseEnv(home.path());
    o.env["ZQV_CONFIG_DIR"] = home.file("cfg");
    return o;
  };
  // Twenty rounds give the two runs many chances to interleave.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // Both runs are started before either is awaited, so they run side by side.
    RunningZqv a(login(first));
    RunningZqv b(login(second));
    const RunResult ra = a.finish();
    const RunResult rb = b.finish();
    ASSERT_EQ(ra.status, 0) << ra.err;
    ASSERT_EQ(rb.status, 0) << rb.err;

    // Whichever service config.json names, the token file must hold a token that service accepts,
    // shown by whoami answering 200.
    const std::string url = text(document(testing_support::readFile(home.file("cfg/config.json"))), "apiUrl");
    ASSERT_TRUE(url == first.url() || url == second.url()) << url;
    const Sim& owner = url == first.url() ? first : second;
    const std::string token(core::trim(testing_support::readFile(home.file("cfg/token"))));
    EXPECT_EQ(owner.call("GET", "/api/v1/auth/whoami", "", token).status, 200) << "config.json names " << url;
  }
  // The concurrent logins leave a lock file in cfg that only its owner can read or write.
  EXPECT_EQ(testing_support::fileMode(home.file("cfg/lock")), 0600);
}

}  // namespace
