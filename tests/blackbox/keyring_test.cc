// The token in the Secret Service on Linux, through the built zqv: a recording
// secret-tool first on PATH for what zqv asks of it and what it does when the
// tool fails, hangs or is missing, then the real keyring in a D-Bus session of
// its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/harness.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runZqv;
using testing_support::Sim;
using testing_support::TempDir;

// A login approved at its first poll, one second in: the shortest interval
// zqv takes (with none it polls every two seconds).
const std::vector<std::string> kQuickLogin = {"--auto-approve", "0", "--login-interval", "1"};

/// The runs for an item: the one an earlier version kept (account
/// "default"), or the one of a service (its origin as the account).
const std::string kLookup = "[lookup] [service] [zqv] [account] [default]";
const std::string kClear = "[clear] [service] [zqv] [account] [default]";
std::string lookupOf(const Sim& sim) { return "[lookup] [service] [zqv] [account] [" + sim.url() + "]"; }
std::string storeOf(const Sim& sim) { return "[store] [--label=zqv] [service] [zqv] [account] [" + sim.url() + "]"; }

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

/// zqv with a recording secret-tool as the only program on its PATH (so no
/// real keychain tool of the machine is ever reached) and a session bus
/// socket where DBUS_SESSION_BUS_ADDRESS says.
///
/// The tool keeps, per run N, its arguments (one bracketed word each) in
/// state/argv.N and its standard input in state/stdin.N, and every run's
/// arguments as one line of state/runs. The secret is state/secret. Markers:
/// state/refuse (store exits 1), state/forget (store exits 0 but keeps
/// nothing), state/hang (every run sleeps for ten minutes; its pid goes to
/// state/pid.N).
struct FakeSecretTool : ::testing::Test {
  TempDir home;
  const std::string bin = home.file("bin");
  const std::string state = home.file("state");

  FakeSecretTool() {
    fs::create_directories(bin);
    fs::create_directories(state);
    fs::create_directories(home.file("run"));
    // Nothing listens: zqv only looks whether it is there, and the fake tool
    // never connects.
    testing_support::makeSocketFile(home.file("run/bus"));
    testing_support::writeScript(bin, "secret-tool",
                                 "PATH=/usr/bin:/bin\n"
                                 "state='" + state + "'\n"
                                 "n=$(( $(cat \"$state/count\" 2>/dev/null || echo 0) + 1 ))\n"
                                 "echo $n > \"$state/count\"\n"
                                 "words=; for a in \"$@\"; do words=\"$words${words:+ }[$a]\"; done\n"
                                 "echo \"$words\" > \"$state/argv.$n\"; echo \"$words\" >> \"$state/runs\"\n"
                                 "cat > \"$state/stdin.$n\"\n"
                                 "if [ -f \"$state/hang\" ]; then echo $$ > \"$state/pid.$n\"; exec sleep 600; fi\n"
                                 "case \"$1\" in\n"
                                 "  lookup) [ -f \"$state/secret\" ] || exit 1; cat \"$state/secret\" ;;\n"
                                 "  store)\n"
                                 "    [ -f \"$state/refuse\" ] && { echo 'secret-tool: refused' >&2; exit 1; }\n"
                                 "    [ -f \"$state/forget\" ] || cp \"$state/stdin.$n\" \"$state/secret\" ;;\n"
                                 "  clear) rm \"$state/secret\" || exit 1 ;;\n"
                                 "esac\n");
  }

  std::string configDir() const { return home.file("cfg"); }
  std::string tokenFile() const { return configDir() + "/token"; }
  std::string configFile() const { return configDir() + "/config.json"; }
  std::vector<std::string> runs() const {
    return fs::exists(state + "/runs") ? lines(readFile(state + "/runs")) : std::vector<std::string>{};
  }
  void mark(const std::string& marker) { testing_support::writeFile(state + "/" + marker, ""); }

  RunOptions run(std::vector<std::string> args) const {
    RunOptions o;
    o.args = std::move(args);
    o.env = testing_support::baseEnv(home.path());
    o.env.erase("ZQV_NO_KEYCHAIN");
    o.env["PATH"] = bin;
    o.env["ZQV_CONFIG_DIR"] = configDir();
    o.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + home.file("run/bus");
    o.closedStdin = true;
    return o;
  }

  /// The configuration (and token file) that a login of the given storage
  /// leaves behind.
  void storedWith(const Sim& sim, const std::string& storage, const std::string& fileToken = "") {
    fs::create_directories(configDir());
    testing_support::writeFile(configFile(), "{\n  \"apiUrl\": \"" + sim.url() + "\",\n  \"tokenStorage\": \"" +
                                                 storage + "\"\n}\n");
    if (!fileToken.empty()) testing_support::writeFile(tokenFile(), fileToken + "\n");
  }

  bool configSays(const std::string& storage) const {
    return readFile(configFile()).find("\"tokenStorage\": \"" + storage + "\"") != std::string::npos;
  }
};

TEST_F(FakeSecretTool, LoginStoresTheTokenThroughStandardInputOnlyAndReadsItBack) {
  Sim sim(kQuickLogin);
  RunResult r = runZqv(run({"auth", "login", "--api-url", sim.url()}));

  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("Authenticated. Token stored in keychain.\n")) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(tokenFile()));
  EXPECT_TRUE(configSays("keychain"));

  // The store of the service's item, then the read that confirms it; any
  // other run is a read (before the login, of an earlier version's item).
  const std::vector<std::string> all = runs();
  std::size_t storeRun = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == storeOf(sim) && storeRun == 0) {
      storeRun = i + 1;
    } else {
      EXPECT_TRUE(all[i] == kLookup || all[i] == lookupOf(sim)) << "run " << i + 1 << ": " << all[i];
    }
  }
  ASSERT_NE(storeRun, 0u) << "no store among the runs";
  ASSERT_LT(storeRun, all.size()) << "no read after the store";
  EXPECT_EQ(all[storeRun], lookupOf(sim));

  // Exactly the token on the store's standard input, and nowhere in any
  // argument list.
  const std::string token = readFile(state + "/stdin." + std::to_string(storeRun));
  EXPECT_TRUE(token.starts_with("zqv_")) << token;
  EXPECT_EQ(token.find_first_of(" \n"), std::string::npos) << token;
  for (std::size_t n = 1; n <= all.size(); ++n) {
    EXPECT_EQ(readFile(state + "/argv." + std::to_string(n)).find(token), std::string::npos) << "run " << n;
    if (n != storeRun) {
      EXPECT_EQ(readFile(state + "/stdin." + std::to_string(n)), "") << "run " << n;
    }
  }

  // The stored token is the one the next command reads and the service takes.
  fs::remove(state + "/runs");
  RunResult status = runZqv(run({"auth", "status"}));
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out, "API: " + sim.url() + "\nAuthenticated via keychain as dev@example.test.\n");
  EXPECT_EQ(status.err, "");
  EXPECT_EQ(runs(), std::vector<std::string>{lookupOf(sim)});
}

TEST_F(FakeSecretTool, ReadTakesTheTrimmedSecretAndOtherwiseTheFile) {
  Sim sim;
  struct Case {
    const char* name;
    std::optional<std::string> secret;  // nothing: no item (the lookup exits 1)
    std::string source;
  };
  const Case cases[] = {
      {"item", std::string(" \t") + Sim::kToken + "\n", "keychain"},
      {"no item", std::nullopt, "file"},
      {"empty item", "\n", "file"},
      // Whatever cannot be a token counts as a failed read.
      {"stray text with status 0", "secret-tool: no keyring is unlocked\n", "file"},
      {"an answer far longer than any token", std::string(2 << 20, 'a'), "file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storedWith(sim, "keychain", Sim::kToken);
    fs::remove(state + "/secret");
    if (c.secret) testing_support::writeFile(state + "/secret", *c.secret);
    RunResult r = runZqv(run({"auth", "status"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "API: " + sim.url() + "\nAuthenticated via " + c.source + " as dev@example.test.\n");
    EXPECT_EQ(r.err, "");
  }
  // A configuration that says "file" never asks the tool.
  fs::remove(state + "/runs");
  storedWith(sim, "file", Sim::kToken);
  EXPECT_EQ(runZqv(run({"auth", "status"})).out, "API: " + sim.url() + "\nAuthenticated via file as dev@example.test.\n");
  EXPECT_EQ(runs(), std::vector<std::string>{});
}

TEST_F(FakeSecretTool, WriteThatDoesNotReadBackMovesTheTokenToTheFile) {
  for (const char* marker : {"refuse", "forget"}) {
    SCOPED_TRACE(marker);
    Sim sim(kQuickLogin);
    fs::remove_all(configDir());
    fs::remove(state + "/runs");
    fs::remove(state + "/refuse");
    fs::remove(state + "/forget");
    mark(marker);

    RunResult r = runZqv(run({"auth", "login", "--api-url", sim.url()}));

    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with("Authenticated. Token stored in file.\n")) << r.out;
    EXPECT_EQ(r.err, "") << "the tool's own complaint stays out of the terminal";
    EXPECT_TRUE(configSays("file"));
    const std::string token = readFile(tokenFile());
    EXPECT_TRUE(token.starts_with("zqv_")) << token;
    EXPECT_EQ(testing_support::fileMode(tokenFile()), 0600);
    const std::vector<std::string> all = runs();
    EXPECT_NE(std::find(all.begin(), all.end(), storeOf(sim)), all.end());

    // From now on the file is the store and the tool is left alone.
    fs::remove(state + "/runs");
    RunResult status = runZqv(run({"auth", "status"}));
    EXPECT_EQ(status.out, "API: " + sim.url() + "\nAuthenticated via file as dev@example.test.\n");
    EXPECT_EQ(runs(), std::vector<std::string>{});
  }
}

TEST_F(FakeSecretTool, LogoutClearsTheItemAndTheFileWhateverTheToolSays) {
  Sim sim;
  storedWith(sim, "keychain", "file-token");
  testing_support::writeFile(state + "/secret", Sim::kToken);

  RunResult r = runZqv(run({"auth", "logout"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Logged out.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(state + "/secret"));
  EXPECT_FALSE(fs::exists(tokenFile()));
  const std::vector<std::string> all = runs();
  EXPECT_NE(std::find(all.begin(), all.end(), kClear), all.end());

  // Nothing left: the tool fails, and that changes nothing.
  r = runZqv(run({"auth", "logout"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Logged out.\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(FakeSecretTool, WithoutTheToolOrASessionBusTheFileIsTheStore) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
  };
  const Case cases[] = {
      {"no tool on PATH", {{"PATH", home.file("run")}}},
      {"no session bus", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.file("run/gone")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sim sim(kQuickLogin);
    fs::remove_all(configDir());
    RunOptions o = run({"auth", "login", "--api-url", sim.url()});
    for (const auto& [name, value] : c.env) o.env[name] = value;

    RunResult r = runZqv(o);

    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with("Authenticated. Token stored in file.\n")) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(configSays("file"));
    EXPECT_TRUE(readFile(tokenFile()).starts_with("zqv_"));
    EXPECT_EQ(runs(), std::vector<std::string>{});

    o.args = {"auth", "logout"};
    EXPECT_EQ(runZqv(o).out, "Logged out.\n");
    EXPECT_FALSE(fs::exists(tokenFile()));
  }
}

TEST_F(FakeSecretTool, ToolThatHangsIsStoppedAndTheFileTakesOverSilently) {
  Sim sim(kQuickLogin);
  mark("hang");

  // Every call of the tool hangs: the first read, then the store.
  RunResult login = runZqv(run({"auth", "login", "--api-url", sim.url()}));
  ASSERT_EQ(login.status, 0) << login.err;
  EXPECT_TRUE(login.out.ends_with("Authenticated. Token stored in file.\n")) << login.out;
  EXPECT_EQ(login.err, "");
  EXPECT_TRUE(configSays("file"));
  EXPECT_TRUE(readFile(tokenFile()).starts_with("zqv_"));

  // A configuration that still says "keychain" (the item was written while
  // the keyring answered): the read gives up and the file answers.
  storedWith(sim, "keychain", Sim::kToken);
  testing_support::writeFile(configDir() + "/token-origin", "keychain " + sim.url() + "\nfile " + sim.url() + "\n");
  RunResult status = runZqv(run({"auth", "status"}));
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out, "API: " + sim.url() + "\nAuthenticated via file as dev@example.test.\n");
  EXPECT_EQ(status.err, "");

  RunResult logout = runZqv(run({"auth", "logout"}));
  EXPECT_EQ(logout.status, 0) << logout.err;
  EXPECT_EQ(logout.out, "Logged out.\n");
  EXPECT_EQ(logout.err, "");
  EXPECT_FALSE(fs::exists(tokenFile()));

  // Every hanging run was started and none outlived the command.
  const std::vector<std::string> all = runs();
  ASSERT_GE(all.size(), 4u);
  for (std::size_t n = 1; n <= all.size(); ++n) {
    const std::string pid = readFile(state + "/pid." + std::to_string(n));
    ASSERT_FALSE(pid.empty()) << "run " << n;
    EXPECT_TRUE(testing_support::endsSoon(std::stoi(pid))) << "run " << n << " still runs";
  }
}

// ---------------------------------------------------------------- the real keyring

/// The full path of a tool in the system directories, or empty.
std::string systemTool(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    if (fs::exists(fs::path(dir) / name)) return (fs::path(dir) / name).string();
  }
  return "";
}

/// Runs the login, a lookup, status, logout and another lookup in one D-Bus
/// session with an unlocked GNOME Keyring; every step's output, error output
/// and exit status land in files named after it.
constexpr const char* kKeyringSession = R"SH(#!/bin/sh
zqv=$1 api=$2 out=$3
printf '\n' | gnome-keyring-daemon --unlock --components=secrets >"$out/daemon.out" 2>"$out/daemon.err"
step() {
  name=$1; shift
  "$@" >"$out/$name.out" 2>"$out/$name.err" </dev/null
  echo $? >"$out/$name.status"
}
step login "$zqv" auth login --api-url "$api"
step lookup secret-tool lookup service zqv account "$api"
step status "$zqv" auth status
step logout "$zqv" auth logout
step lookup-after secret-tool lookup service zqv account "$api"
)SH";

TEST(RealSecretService, LoginStatusAndLogoutThroughGnomeKeyring) {
  std::vector<std::string> missing;
  for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "secret-tool"}) {
    if (systemTool(tool).empty()) missing.push_back(tool);
  }
  if (!missing.empty()) {
    std::string names;
    for (const auto& m : missing) names += " " + m;
    // scripts/install-deps puts them on every Debian machine, CI's included.
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true" && fs::exists("/etc/debian_version")) {
      FAIL() << "missing on this Debian CI machine:" << names << " (scripts/install-deps installs them)";
    }
    GTEST_SKIP() << "needs" << names << " (Debian: dbus, gnome-keyring, libsecret-tools)";
  }
  if (!systemTool("security").empty()) GTEST_SKIP() << "the macOS keychain tool takes precedence here";

  Sim sim(kQuickLogin);
  TempDir home;
  const std::string out = home.file("out");
  fs::create_directories(out);
  fs::create_directories(home.file("run"));
  fs::permissions(home.file("run"), fs::perms::owner_all, fs::perm_options::replace);
  testing_support::writeScript(home.path(), "session", kKeyringSession);

  RunOptions o;
  o.env = testing_support::baseEnv(home.path());
  o.env.erase("ZQV_NO_KEYCHAIN");
  o.env["PATH"] = "/usr/bin:/bin";
  o.env["XDG_RUNTIME_DIR"] = home.file("run");
  o.env["ZQV_CONFIG_DIR"] = home.file("cfg");
  o.closedStdin = true;
  o.timeoutSeconds = 120;
  RunResult session = testing_support::runProgram(
      {systemTool("dbus-run-session"), "--", home.file("session"), testing_support::zqvPath(), sim.url(), out}, o);
  ASSERT_EQ(session.status, 0) << session.err;
  const auto step = [&](const std::string& name, const std::string& what) { return readFile(out + "/" + name + what); };

  ASSERT_EQ(step("login", ".status"), "0\n") << step("login", ".err") << step("daemon", ".err");
  EXPECT_TRUE(step("login", ".out").ends_with("Authenticated. Token stored in keychain.\n")) << step("login", ".out");
  EXPECT_EQ(step("login", ".err"), "");
  EXPECT_FALSE(fs::exists(home.file("cfg/token")));
  EXPECT_NE(readFile(home.file("cfg/config.json")).find("\"tokenStorage\": \"keychain\""), std::string::npos);

  EXPECT_EQ(step("lookup", ".status"), "0\n") << step("lookup", ".err");
  EXPECT_TRUE(step("lookup", ".out").starts_with("zqv_")) << step("lookup", ".out");
  EXPECT_EQ(step("lookup", ".out").find_first_of(" \n"), std::string::npos) << "the secret is exactly the token";

  EXPECT_EQ(step("status", ".status"), "0\n") << step("status", ".err");
  EXPECT_EQ(step("status", ".out"), "API: " + sim.url() + "\nAuthenticated via keychain as dev@example.test.\n");
  EXPECT_EQ(step("status", ".err"), "");

  EXPECT_EQ(step("logout", ".status"), "0\n") << step("logout", ".err");
  EXPECT_EQ(step("logout", ".out"), "Logged out.\n");
  EXPECT_NE(step("lookup-after", ".status"), "0\n") << "the item outlived the logout";
  EXPECT_EQ(step("lookup-after", ".out"), "");
}

}  // namespace
