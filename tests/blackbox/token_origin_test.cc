// A stored token goes only to the service that issued it: through the built
// zqv, its shell completion and zqv-mcp, against a recording server at another
// address; the environment's token still goes wherever it is pointed; and two
// configuration directories signed in to two simulators, with the token file,
// a stand-in keychain tool and the real GNOME Keyring, each send their own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "testing/harness.h"
#include "testing/scripted_server.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runProgram;
using testing_support::runZqv;
using testing_support::ScriptedServer;
using testing_support::Sim;
using testing_support::TempDir;

// A login approved at its first poll, one second in: the shortest interval
// zqv takes (with none it polls every two seconds).
const std::vector<std::string> kQuickLogin = {"--auto-approve", "0", "--login-interval", "1"};

const std::string kReady =
    R"({"id":"dep-one","name":"lab","state":"provider_infrastructure_ready","serviceStatus":"running",)"
    R"("updatedAt":"2026-07-02T10:00:00.000Z","lifecycle":{"label":"Ready","detail":"","tone":"success"}})";

std::string noTokenFor(const std::string& origin, const std::string& url) {
  return "auth: no token stored for " + origin + "; sign in with `zqv auth login --api-url " + url + "`\n";
}

/// The full path of a tool in the system directories, or empty.
std::string systemTool(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    if (fs::exists(fs::path(dir) / name)) return (fs::path(dir) / name).string();
  }
  return "";
}

/// A configuration directory of its own, signed in (or not) through the
/// built zqv; the token file unless `keychain` says otherwise.
struct Account {
  TempDir home;
  std::map<std::string, std::string> extra;  // beside baseEnv

  RunOptions run(std::vector<std::string> args) const {
    RunOptions o;
    o.args = std::move(args);
    o.env = testing_support::baseEnv(home.path());
    o.env["ZQV_CONFIG_DIR"] = home.file("cfg");
    for (const auto& [k, v] : extra) o.env[k] = v;
    o.closedStdin = true;
    return o;
  }
  RunResult zqv(std::vector<std::string> args) const { return runZqv(run(std::move(args))); }
  void login(const Sim& sim) const {
    RunResult r = zqv({"auth", "login", "--api-url", sim.url()});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  /// What an earlier version's login to `url` left: config.json and the token file, no record of origins.
  void storedBefore(const std::string& url, const std::string& token) const {
    fs::create_directories(home.file("cfg"));
    testing_support::writeFile(home.file("cfg/config.json"),
                               "{\n  \"apiUrl\": \"" + url + "\",\n  \"tokenStorage\": \"file\"\n}\n");
    testing_support::writeFile(home.file("cfg/token"), token + "\n");
  }
};

struct TokenOrigin : ::testing::Test {
  Account user;
  ScriptedServer recorder{{"--mode", "json"}};
  /// The recorder's origin: the loopback address and its port.
  std::string elsewhere() const { return recorder.url(); }
};

TEST_F(TokenOrigin, TheStoredTokenNeverReachesAnotherServiceThroughApiUrl) {
  Sim sim(kQuickLogin);
  sim.insert(kReady);
  user.login(sim);
  const std::string there = elsewhere();

  struct Case {
    std::vector<std::string> words;
    std::string url;  // the --api-url
  };
  const Case cases[] = {
      {{"deployments"}, there},
      {{"deployments", "show", "dep-one", "--json"}, there + "/v1/"},
      {{"auth", "whoami"}, there},
      {{"operations", "wait", "dep-one"}, there},
      {{"attach", "run", "dep-one", "--yes"}, there},
      {{}, there},  // the interactive view
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--api-url", c.url};
    args.insert(args.end(), c.words.begin(), c.words.end());
    SCOPED_TRACE(testing::PrintToString(args));
    RunResult r = user.zqv(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, noTokenFor(there, c.url == there ? there : there + "/v1"));
  }
  // deploy treats it as no token: where nobody may approve a login, it ends at once.
  RunOptions deploy = user.run({"--api-url", there, "deploy", "--name", "lab", "--yes"});
  deploy.env["ZQV_NO_LOGIN"] = "1";
  RunResult d = runZqv(deploy);
  EXPECT_EQ(d.status, 1);
  EXPECT_EQ(d.err, noTokenFor(there, there));

  // auth status says where the token belongs, and asks nobody.
  RunResult status = user.zqv({"--api-url", there, "auth", "status"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out, "API: " + there + "\nNot signed in to " + there + " (signed in to " + sim.url() + ")\n");
  EXPECT_EQ(recorder.requests().size(), 0u) << "the recorder was asked";

  // The same service under another path or with trailing slashes is the same.
  for (const std::string& url : {sim.url() + "/", sim.url() + "///", sim.url()}) {
    RunResult r = user.zqv({"--api-url", url, "deployments", "--json"});
    EXPECT_EQ(r.status, 0) << url << ": " << r.err;
    EXPECT_NE(r.out.find("dep-one"), std::string::npos) << url;
  }
}

TEST_F(TokenOrigin, AnEarlierVersionsTokenKeepsWorkingForItsServiceOnlyAndNeverOverPlainHttp) {
  // The recorder is the service the earlier login was made for, under a
  // path: the token goes to it there, and with another path too.
  user.storedBefore(recorder.url() + "/v1", "earlier-token");
  RunResult r = user.zqv({"deployments"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = user.zqv({"--api-url", recorder.url() + "/other//", "deployments"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto seen = recorder.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/v1/api/v1/deployments");
  EXPECT_EQ(seen[0].headers["authorization"], "Bearer earlier-token");
  EXPECT_EQ(seen[1].target, "/other/api/v1/deployments");
  EXPECT_EQ(seen[1].headers["authorization"], "Bearer earlier-token");

  // A token issued over https never goes over http, even to the same host and port.
  const std::string https = "https://" + recorder.hostPort();
  user.storedBefore(https, "earlier-token");
  r = user.zqv({"--api-url", recorder.url(), "deployments"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, noTokenFor(recorder.url(), recorder.url()));
  EXPECT_EQ(recorder.requests().size(), 2u);
}

TEST_F(TokenOrigin, TheEnvironmentsTokenGoesWhereverItIsPointed) {
  Sim sim(kQuickLogin);
  user.login(sim);
  user.extra["ZQV_API_TOKEN"] = "env-token";
  RunResult r = user.zqv({"--api-url", elsewhere(), "deployments"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto seen = recorder.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].headers["authorization"], "Bearer env-token");
}

TEST_F(TokenOrigin, CompletionAsksOnlyTheServiceThatIssuedTheStoredToken) {
  const std::string timeout = systemTool("timeout");
  if (timeout.empty()) GTEST_SKIP() << "no timeout: the completion asks for no ids at all";
  Sim sim(kQuickLogin);
  sim.insert(kReady);
  user.login(sim);

  const auto complete = [&](const std::string& line) {
    RunOptions o = user.run({});
    o.env["PATH"] = fs::path(testing_support::zqvPath()).parent_path().string() + ":/usr/bin:/bin";
    o.timeoutSeconds = 30;
    return runProgram({"/bin/bash", "--norc", "--noprofile", "-c",
                       "source \"$0\" || exit 9\n"
                       "COMP_LINE=\"$1\"; COMP_POINT=${#COMP_LINE}\n"
                       "_zqv\n"
                       "(( ${#COMPREPLY[@]} )) && printf '%s\\n' \"${COMPREPLY[@]}\"\n"
                       "exit 0",
                       std::string(ZQV_SOURCE_DIR) + "/docs/completions/zqv.bash", line},
                      o);
  };
  // The service that issued the token, with or without a path: its ids.
  EXPECT_EQ(complete("zqv deployments show ").out, "dep-one\n");
  EXPECT_EQ(complete("zqv --api-url " + sim.url() + "/ deployments show ").out, "dep-one\n");
  // Another one typed on the line: nothing offered, nothing sent.
  RunResult r = complete("zqv --api-url " + elsewhere() + " deployments show ");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(recorder.requests().size(), 0u) << "the recorder was asked";
}

TEST_F(TokenOrigin, ZqvMcpSendsTheStoredTokenOnlyToItsService) {
  Sim sim(kQuickLogin);
  sim.insert(kReady);
  user.login(sim);
  // A client that lists the deployments and ends the session once the
  // answer has come.
  constexpr const char* kClient = R"SH(
coproc MCP { "$1" --api-url "$2"; }
printf '%s\n' "$3" "$4" "$5" >&"${MCP[1]}"
while IFS= read -r line <&"${MCP[0]}"; do
  printf '%s\n' "$line"
  case $line in *'"id":2'*) break ;; esac
done
eval "exec ${MCP[1]}>&-"
wait "$MCP_PID"
)SH";
  const auto serve = [&](const std::string& url) {
    RunOptions o = user.run({});
    o.timeoutSeconds = 60;
    return runProgram({"/bin/bash", "--norc", "--noprofile", "-c", kClient, "client", ZQV_MCP_BIN, url,
                       R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
                       R"("capabilities":{},"clientInfo":{"name":"test","version":"1"}}})",
                       R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                       R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"zqv_list","arguments":{}}})"},
                      o);
  };

  RunResult refused = serve(elsewhere());
  EXPECT_EQ(refused.status, 0) << refused.err;
  EXPECT_NE(refused.out.find("\"id\":2"), std::string::npos) << refused.out;
  EXPECT_NE(refused.out.find("no token stored for " + elsewhere()), std::string::npos) << refused.out;
  EXPECT_EQ(refused.out.find("dep-one"), std::string::npos) << refused.out;
  EXPECT_EQ(recorder.requests().size(), 0u) << "the recorder was asked";

  RunResult served = serve(sim.url() + "/");
  EXPECT_EQ(served.status, 0) << served.err;
  EXPECT_NE(served.out.find("dep-one"), std::string::npos) << served.out;
}

// ---------------------------------------------------------------- two directories

/// Two configuration directories signed in to two simulators: each one's
/// commands work against its own (the simulators take only the tokens they
/// issued), and neither sends its token to the other's.
void eachSendsItsOwnToken(const Account& a, const Sim& simA, const Account& b, const Sim& simB) {
  for (const auto& [who, sim, other] : {std::tuple{&a, &simA, &simB}, std::tuple{&b, &simB, &simA}}) {
    RunResult own = who->zqv({"deployments", "--json"});
    EXPECT_EQ(own.status, 0) << own.err;
    EXPECT_NE(own.out.find("\"deployments\""), std::string::npos) << own.out;
    const std::size_t before = other->requests().size();
    RunResult cross = who->zqv({"--api-url", other->url(), "deployments"});
    EXPECT_EQ(cross.status, 1);
    EXPECT_EQ(cross.err, noTokenFor(other->url(), other->url()));
    EXPECT_EQ(other->requests().size(), before) << "the other simulator was asked";
  }
}

TEST(TwoDirectories, WithTokenFilesEachSendsOnlyItsOwnToken) {
  Sim simA(kQuickLogin), simB(kQuickLogin);
  Account a, b;
  a.login(simA);
  b.login(simB);
  eachSendsItsOwnToken(a, simA, b, simB);
}

// A stand-in for the macOS keychain tool shared by both directories: one
// password file per account under `state`, written through the interactive
// mode's add-generic-password, read and deleted by the other two commands.
std::string fakeSecurity(const std::string& state) {
  return "state='" + state + "'\n"
         "slot() { printf '%s/%s' \"$state\" \"$(printf %s \"$1\" | tr -c 'A-Za-z0-9' '_')\"; }\n"
         "case \"$1\" in\n"
         "  find-generic-password) [ -f \"$(slot \"$5\")\" ] || exit 44; cat \"$(slot \"$5\")\" ;;\n"
         "  -i)\n"
         "    line=$(grep '^add-generic-password')\n"
         "    account=$(printf '%s\\n' \"$line\" | sed -n 's/^add-generic-password -U -s zqv -a \"\\([^\"]*\\)\" .*/\\1/p')\n"
         "    printf '%s\\n' \"$line\" | sed -n 's/^.* -w \"\\(.*\\)\"$/\\1/p' > \"$(slot \"$account\")\" ;;\n"
         "  delete-generic-password) rm \"$(slot \"$5\")\" || exit 44 ;;\n"
         "  *) exit 2 ;;\n"
         "esac\n";
}

TEST(TwoDirectories, SharingTheKeychainEachSendsOnlyItsOwnTokenAndLogsOutOnlyItsOwn) {
  Sim simA(kQuickLogin), simB(kQuickLogin);
  TempDir shared;
  fs::create_directories(shared.file("bin"));
  fs::create_directories(shared.file("items"));
  testing_support::writeScript(shared.file("bin"), "security", fakeSecurity(shared.file("items")));
  Account a, b;
  for (Account* account : {&a, &b}) {
    account->extra = {{"ZQV_NO_KEYCHAIN", ""}, {"PATH", shared.file("bin") + ":/usr/bin:/bin"}};
  }
  a.login(simA);
  b.login(simB);
  EXPECT_FALSE(fs::exists(a.home.file("cfg/token")));
  EXPECT_FALSE(fs::exists(b.home.file("cfg/token")));
  EXPECT_EQ(a.zqv({"auth", "status"}).out, "API: " + simA.url() + "\nAuthenticated via keychain as dev@example.test.\n");
  eachSendsItsOwnToken(a, simA, b, simB);

  RunResult out = b.zqv({"auth", "logout"});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(b.zqv({"deployments"}).err, "auth: no token found; run `zqv auth login`\n");
  RunResult still = a.zqv({"deployments", "--json"});
  EXPECT_EQ(still.status, 0) << still.err;
}

/// Two directories logged in to two simulators within one D-Bus session and
/// an unlocked GNOME Keyring; each step's output, error output and exit
/// status land in files named after it.
constexpr const char* kTwoDirectoriesSession = R"SH(#!/bin/sh
zqv=$1 apiA=$2 apiB=$3 out=$4 dirA=$5 dirB=$6
printf '\n' | gnome-keyring-daemon --unlock --components=secrets >"$out/daemon.out" 2>"$out/daemon.err"
step() {
  name=$1 dir=$2; shift 2
  ZQV_CONFIG_DIR=$dir "$@" >"$out/$name.out" 2>"$out/$name.err" </dev/null
  echo $? >"$out/$name.status"
}
step login-a "$dirA" "$zqv" auth login --api-url "$apiA"
step login-b "$dirB" "$zqv" auth login --api-url "$apiB"
step list-a "$dirA" "$zqv" deployments --json
step list-b "$dirB" "$zqv" deployments --json
step cross-a "$dirA" "$zqv" --api-url "$apiB" deployments
step cross-b "$dirB" "$zqv" --api-url "$apiA" deployments
step logout-b "$dirB" "$zqv" auth logout
step after-b "$dirB" "$zqv" deployments
step after-a "$dirA" "$zqv" deployments --json
)SH";

TEST(TwoDirectories, InTheRealKeyringEachSendsOnlyItsOwnToken) {
  for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "secret-tool"}) {
    if (systemTool(tool).empty()) {
      const char* ci = std::getenv("CI");
      if (ci != nullptr && std::string(ci) == "true" && fs::exists("/etc/debian_version")) {
        FAIL() << "missing on this Debian CI machine: " << tool << " (scripts/install-deps installs it)";
      }
      GTEST_SKIP() << "needs " << tool << " (Debian: dbus, gnome-keyring, libsecret-tools)";
    }
  }
  if (!systemTool("security").empty()) GTEST_SKIP() << "the macOS keychain tool takes precedence here";

  Sim simA(kQuickLogin), simB(kQuickLogin);
  TempDir home;
  const std::string out = home.file("out");
  fs::create_directories(out);
  fs::create_directories(home.file("run"));
  fs::permissions(home.file("run"), fs::perms::owner_all, fs::perm_options::replace);
  testing_support::writeScript(home.path(), "session", kTwoDirectoriesSession);

  RunOptions o;
  o.env = testing_support::baseEnv(home.path());
  o.env.erase("ZQV_NO_KEYCHAIN");
  o.env["PATH"] = "/usr/bin:/bin";
  o.env["XDG_RUNTIME_DIR"] = home.file("run");
  o.closedStdin = true;
  o.timeoutSeconds = 120;
  RunResult session = runProgram({systemTool("dbus-run-session"), "--", home.file("session"),
                                   testing_support::zqvPath(), simA.url(), simB.url(), out, home.file("cfg-a"),
                                   home.file("cfg-b")},
                                  o);
  ASSERT_EQ(session.status, 0) << session.err;
  const auto step = [&](const std::string& name, const std::string& what) { return readFile(out + "/" + name + what); };

  for (const char* login : {"login-a", "login-b"}) {
    ASSERT_EQ(step(login, ".status"), "0\n") << step(login, ".err") << step("daemon", ".err");
    EXPECT_TRUE(step(login, ".out").ends_with("Authenticated. Token stored in keychain.\n")) << step(login, ".out");
  }
  EXPECT_FALSE(fs::exists(home.file("cfg-a/token")));
  EXPECT_FALSE(fs::exists(home.file("cfg-b/token")));
  for (const char* list : {"list-a", "list-b", "after-a"}) {
    EXPECT_EQ(step(list, ".status"), "0\n") << list << ": " << step(list, ".err");
  }
  EXPECT_EQ(step("cross-a", ".err"), noTokenFor(simB.url(), simB.url()));
  EXPECT_EQ(step("cross-b", ".err"), noTokenFor(simA.url(), simA.url()));
  EXPECT_EQ(step("logout-b", ".status"), "0\n") << step("logout-b", ".err");
  EXPECT_EQ(step("after-b", ".err"), "auth: no token found; run `zqv auth login`\n");
}

}  // namespace
