// Signing in and out through the built zqv against zqv-sim: the device login,
// where the token lands, auth status / whoami / logout, the login ahead of
// deploy, and the browser opener.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "testing/harness.h"

namespace {

using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runZqv;
using testing_support::Sim;
using testing_support::TempDir;

namespace fs = std::filesystem;

/// The sim approves after two "pending" answers and asks for one-second polls.
const std::vector<std::string> kQuickLogin = {"--auto-approve", "2", "--login-interval", "1"};

// Checks that the login block opens with the header naming the sim's device page and carries Code
// and Expires lines. It returns everything up to and including the first blank line, or an empty
// string when there is none. The checks are `EXPECT`s, so a malformed block still lets the
// caller's equality check report the full output.
std::string blockFor(const Sim& sim, const std::string& text) {
  // The block names the sim's approval page; the code and expiry vary.
  const std::string open = "Authorize zqv terminal login\nOpen: " + sim.url() + "/device?user_code=";
  EXPECT_TRUE(text.starts_with(open)) << text;
  EXPECT_NE(text.find("\nCode: "), std::string::npos) << text;
  EXPECT_NE(text.find("\nExpires: "), std::string::npos) << text;
  auto end = text.find("\n\n");
  EXPECT_NE(end, std::string::npos) << text;
  // The `+ 2` keeps both newlines of the blank line, so callers can append what follows the block
  // directly.
  return end == std::string::npos ? "" : text.substr(0, end + 2);
}

// Each test gets a fresh temporary home. The config directory lives under it and is handed to
// `zqv` through `ZQV_CONFIG_DIR`.
struct AuthCommands : ::testing::Test {
  TempDir home;
  std::string configDir() const { return home.file("cfg"); }
  std::string tokenFile() const { return configDir() + "/token"; }
  std::string configFile() const { return configDir() + "/config.json"; }

  // Extra variables are applied after the base environment and the config directory, so they
  // override both. Stdin is closed so no prompt can wait on input.
  RunOptions run(std::vector<std::string> args, std::map<std::string, std::string> extra = {}) {
    RunOptions o;
    o.args = std::move(args);
    o.env = testing_support::baseEnv(home.path());
    o.env["ZQV_CONFIG_DIR"] = configDir();
    for (auto& [k, v] : extra) o.env[k] = v;
    o.closedStdin = true;
    return o;
  }

  /// A token file as an earlier login in file mode leaves it.
  void storeToken(const Sim& sim, const std::string& token) {
    // The written config names the sim and file storage, so later commands in the test need no
    // `--api-url`. The token gets a trailing newline, like the file a login writes.
    fs::create_directories(configDir());
    testing_support::writeFile(configFile(),
                               "{\n  \"apiUrl\": \"" + sim.url() + "\",\n  \"tokenStorage\": \"file\"\n}\n");
    testing_support::writeFile(tokenFile(), token + "\n");
  }
};

// --- auth login -------------------------------------------------------------

TEST_F(AuthCommands, LoginStoresTokenInPrivateFile) {
  Sim sim(kQuickLogin);
  // `kQuickLogin` makes the sim answer "pending" twice before approving, which lines up with the
  // two dots printed before "Authenticated".
  RunResult r = runZqv(run({"auth", "login", "--api-url", sim.url()}));

  ASSERT_EQ(r.status, 0) << r.err;
  const std::string block = blockFor(sim, r.out);
  EXPECT_EQ(r.out, block + "..Authenticated. Token stored in file.\n");
  EXPECT_EQ(r.err, "");

  const std::string token = testing_support::readFile(tokenFile());
  EXPECT_TRUE(token.starts_with("zqv_")) << token;
  EXPECT_TRUE(token.ends_with("\n"));
  // The config directory must be owner-only, and both the token and the config files must be
  // readable and writable by the owner alone.
  EXPECT_EQ(testing_support::fileMode(configDir()), 0700);
  EXPECT_EQ(testing_support::fileMode(tokenFile()), 0600);
  EXPECT_EQ(testing_support::fileMode(configFile()), 0600);
  EXPECT_NE(testing_support::readFile(configFile()).find("\"apiUrl\": \"" + sim.url() + "\""), std::string::npos);

  // The new token is the one the service now accepts.
  RunResult who = runZqv(run({"auth", "whoami"}));
  EXPECT_EQ(who.status, 0) << who.err;
  EXPECT_TRUE(who.out.starts_with("Email: dev@example.test\n")) << who.out;
}

TEST_F(AuthCommands, LoginStoresTokenInKeychainThroughStandardInputOnly) {
  Sim sim(kQuickLogin);
  const std::string bin = home.file("bin");
  fs::create_directories(bin);
  // A stand-in for the keychain tool: records its argument lists and input,
  // and keeps the password written through its interactive mode.
  const std::string stdinFile = home.file("security.stdin");
  const std::string password = home.file("security.password");
  // The stub appends each argument list to `security.args` and its input to `security.stdin`. In
  // `-i` mode it keeps the `-w "…"` value of the last `add-generic-password` line as the password.
  // `find-generic-password` prints that password back, and the stub always exits 0.
  testing_support::writeScript(bin, "security",
                               "printf '%s\\n' \"$*\" >> '" + home.file("security.args") + "'\n"
                               "cat >> '" + stdinFile + "'\n"
                               "case \"$1\" in\n"
                               "  -i) sed -n 's/^add-generic-password .* -w \"\\(.*\\)\"$/\\1/p' '" + stdinFile +
                                   "' | tail -n 1 > '" + password + "' ;;\n"
                               "  find-generic-password) cat '" + password + "' ;;\n"
                               "esac\n"
                               "exit 0\n");
  RunOptions o = run({"auth", "login", "--api-url", sim.url()});
  // Erasing `ZQV_NO_KEYCHAIN` and putting the stub first on `PATH` lets the login store through
  // the stub.
  o.env.erase("ZQV_NO_KEYCHAIN");
  o.env["PATH"] = bin + ":" + o.env["PATH"];

  RunResult r = runZqv(o);

  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, blockFor(sim, r.out) + "..Authenticated. Token stored in keychain.\n");
  EXPECT_FALSE(fs::exists(tokenFile()));
  EXPECT_NE(testing_support::readFile(configFile()).find("\"tokenStorage\": \"keychain\""), std::string::npos);

  const std::string input = testing_support::readFile(home.file("security.stdin"));
  // The token is cut from stdin at its `zqv_` prefix up to the next quote, space or newline. It
  // must be longer than 8 characters and must appear in no recorded argument list, so it was
  // passed only through input.
  const auto at = input.find("zqv_");
  ASSERT_NE(at, std::string::npos) << input;
  const std::string token = input.substr(at, input.find_first_of("\" \n", at) - at);
  EXPECT_GT(token.size(), 8u);
  const std::string args = testing_support::readFile(home.file("security.args"));
  EXPECT_EQ(args.find(token), std::string::npos) << args;
}

TEST_F(AuthCommands, PollErrorEndsLoginAndStoresNothing) {
  Sim sim(kQuickLogin);
  // The injected fault answers every device poll with a 400 and an expiry code. Output stops at
  // the block, and the error is printed as `code: message`.
  auto fault = sim.call("POST", "/_sim/faults",
                        R"({"path":"/api/v1/auth/device/poll","status":400,)"
                        R"("body":{"code":"DEVICE_CODE_EXPIRED","message":"device code expired"}})");
  ASSERT_EQ(fault.status, 200) << fault.body;

  RunResult r = runZqv(run({"auth", "login", "--api-url", sim.url()}));

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, blockFor(sim, r.out));
  EXPECT_EQ(r.err, "DEVICE_CODE_EXPIRED: device code expired\n");
  EXPECT_FALSE(fs::exists(tokenFile()));
  // A failed login creates not even the config file.
  EXPECT_FALSE(fs::exists(configFile()));
}

// --- auth status ------------------------------------------------------------

TEST_F(AuthCommands, StatusValidExpiredAndMissing) {
  Sim sim;
  const std::string api = "API: " + sim.url() + "\n";
  // Builds the expected `--json` status. `authenticated` is true only for "valid", the identity
  // text sits between `authenticated` and `sessionState`, and `source` is inserted as raw JSON
  // (`null` or a quoted word).
  const auto statusJSON = [&](const std::string& state, const std::string& source, const std::string& identity) {
    return "{\n  \"apiUrl\": \"" + sim.url() + "\",\n  \"authenticated\": " +
           (state == "valid" ? "true" : "false") + ",\n" + identity + "  \"sessionState\": \"" + state +
           "\",\n  \"tokenSource\": " + source + "\n}\n";
  };
  const std::string identity =
      "  \"identity\": {\n"
      "    \"ownerId\": \"owner-demo\",\n"
      "    \"actorId\": \"actor-demo\",\n"
      "    \"email\": \"dev@example.test\",\n"
      "    \"authMethod\": \"device_code\",\n"
      "    \"scopes\": [\n"
      "      \"deployments:read\",\n"
      "      \"deployments:write\"\n"
      "    ]\n"
      "  },\n";

  // Missing: no request reaches the service.
  RunResult r = runZqv(run({"auth", "status", "--api-url", sim.url()}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, api + "Not authenticated.\n");
  r = runZqv(run({"auth", "status", "--json", "--api-url", sim.url()}));
  EXPECT_EQ(r.out, statusJSON("missing", "null", ""));
  // The request log holds no entry with a "path" key, which shows no request was made.
  EXPECT_EQ(sim.call("GET", "/_sim/requests").body.find("\"path\""), std::string::npos);

  // Valid, from the token file.
  storeToken(sim, Sim::kToken);
  r = runZqv(run({"auth", "status"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, api + "Authenticated via file as dev@example.test.\n");
  r = runZqv(run({"auth", "status", "--json"}));
  EXPECT_EQ(r.out, statusJSON("valid", "\"file\"", identity));

  // Expired: a normal result with exit status 0.
  ASSERT_EQ(sim.call("POST", "/_sim/tokens/expire", R"({"token":"test-token"})").status, 200);
  r = runZqv(run({"auth", "status"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, api + "Session expired.\n");
  r = runZqv(run({"auth", "status", "--json"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, statusJSON("expired", "\"file\"", ""));
}

// Nothing is expected to answer on loopback port 1. Both output forms must fail with status 1,
// print nothing on stdout, and report on stderr.
TEST_F(AuthCommands, StatusFailsWhenServiceUnreachable) {
  for (bool json : {false, true}) {
    std::vector<std::string> args = {"auth", "status", "--api-url", "http://127.0.0.1:1"};
    if (json) args.push_back("--json");
    RunResult r = runZqv(run(args, {{"ZQV_API_TOKEN", "some-token"}}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(r.err.empty());
  }
}

// --- auth whoami ------------------------------------------------------------

TEST_F(AuthCommands, WhoAmIWithoutEmail) {
  // The sim omits the email. The text form shows it as "-" and the JSON form as `null`.
  Sim sim({"--no-email"});
  const std::map<std::string, std::string> env = {{"ZQV_API_TOKEN", Sim::kToken}};

  RunResult r = runZqv(run({"auth", "whoami", "--api-url", sim.url()}, env));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Email: -\nOwner: owner-demo\nAuth: device_code\nScopes: deployments:read, deployments:write\n");

  r = runZqv(run({"auth", "whoami", "--json", "--api-url", sim.url()}, env));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n"
            "  \"ownerId\": \"owner-demo\",\n"
            "  \"actorId\": \"actor-demo\",\n"
            "  \"email\": null,\n"
            "  \"authMethod\": \"device_code\",\n"
            "  \"scopes\": [\n"
            "    \"deployments:read\",\n"
            "    \"deployments:write\"\n"
            "  ]\n"
            "}\n");
}

// --- auth logout ------------------------------------------------------------

TEST_F(AuthCommands, LogoutForgetsStoredTokenButNotTheEnvironment) {
  Sim sim;
  storeToken(sim, Sim::kToken);

  // Logout removes the token file but keeps the config file.
  RunResult r = runZqv(run({"auth", "logout"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Logged out.\n");
  EXPECT_FALSE(fs::exists(tokenFile()));
  EXPECT_TRUE(fs::exists(configFile()));

  // Nothing stored any more: still fine, and --json changes nothing.
  r = runZqv(run({"auth", "logout", "--json"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Logged out.\n");

  const std::map<std::string, std::string> env = {{"ZQV_API_TOKEN", Sim::kToken}};
  // With the token in the environment, logout reports the same line, yet status still finds a
  // valid session from `env`.
  r = runZqv(run({"auth", "logout"}, env));
  EXPECT_EQ(r.out, "Logged out.\n");
  r = runZqv(run({"auth", "status", "--json"}, env));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"sessionState\": \"valid\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"tokenSource\": \"env\""), std::string::npos) << r.out;
}

// --- the login ahead of deploy ---------------------------------------------

TEST_F(AuthCommands, DeployLogsInOnStandardErrorWhenTokenMissingOrExpired) {
  // Both a missing token and an expired one must trigger the login. A single `home` is shared
  // across both passes, so the no-token pass removes the config directory first.
  for (bool expired : {false, true}) {
    SCOPED_TRACE(expired ? "expired token" : "no token");
    Sim sim(kQuickLogin);
    if (expired) {
      storeToken(sim, Sim::kToken);
      ASSERT_EQ(sim.call("POST", "/_sim/tokens/expire", R"({"token":"test-token"})").status, 200);
    } else {
      fs::remove_all(configDir());
    }
    // The deploy itself is refused right after the login: only the login matters here.
    ASSERT_EQ(sim.call("POST", "/_sim/faults", R"({"method":"POST","path":"/api/v1/deployments","status":400})")
                  .status,
              200);

    RunResult r = runZqv(run({"deploy", "--name", "lab", "--yes", "--api-url", sim.url()}));

    // The block is read from stderr, and the checks below keep both the prompt and the success
    // line off stdout.
    const std::string block = blockFor(sim, r.err);
    EXPECT_TRUE(r.err.starts_with(block + "..Authenticated. Token stored in file.\n")) << r.err;
    EXPECT_EQ(r.out.find("Authorize"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Authenticated"), std::string::npos) << r.out;

    // The deploy went on with the new token.
    const std::string token(testing_support::readFile(tokenFile()));
    EXPECT_TRUE(token.starts_with("zqv_")) << token;
    // The simulator keeps no token; it says whether the preflight's was one it accepts.
    const std::string log = sim.call("GET", "/_sim/requests").body;
    EXPECT_NE(log.find(R"("method":"GET","path":"/api/v1/deployments")"), std::string::npos) << log;
    EXPECT_NE(log.find(R"("tokenAccepted":true)"), std::string::npos) << log;
  }
}

TEST_F(AuthCommands, DeployCheckFailureOtherThanRefusalEndsRunWithoutLogin) {
  // The refusal-free failure here is an unreachable service. The run must end with status 1 and no
  // login block on stderr.
  RunResult r = runZqv(run({"deploy", "--name", "lab", "--yes", "--api-url", "http://127.0.0.1:1"},
                           {{"ZQV_API_TOKEN", "some-token"}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.find("Authorize"), std::string::npos) << r.err;
}

// --- the browser opener -----------------------------------------------------

struct BrowserOpener : AuthCommands {
  // A `bin` directory under the temporary home holds stub `open` and `xdg-open` scripts.
  std::string bin = home.file("bin");

  BrowserOpener() {
    fs::create_directories(bin);
    // Both openers record one bracketed line per argument.
    for (const char* name : {"open", "xdg-open"}) {
      // Each stub writes to a `.tmp` file and renames it, so `opened` never reads a partly written
      // list once the file exists.
      testing_support::writeScript(bin, name,
                                   "out='" + home.file(std::string("argv.") + name) + "'\n"
                                   "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$out.tmp\"; done\n"
                                   "mv \"$out.tmp\" \"$out\"\n");
    }
  }

  /// What the opener of this platform received, waiting a little for the
  /// detached child; empty when it never ran.
  std::string opened(std::chrono::seconds patience) const {
#ifdef __APPLE__
    const std::string path = home.file("argv.open");
#else
    const std::string path = home.file("argv.xdg-open");
#endif
    // The loop polls every 20 ms until the file appears or the patience runs out. With zero
    // patience it checks exactly once.
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!fs::exists(path) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return fs::exists(path) ? testing_support::readFile(path) : "";
  }

  /// A login against a start reply that names `address`; the poll then
  /// fails (unknown device code), so the run ends after one interval.
  RunResult loginWithAddress(const Sim& sim, const std::string& address, const std::string& noBrowser) {
    // The injected start reply carries the device code "nope", the given address and a one-second
    // interval. The later poll for that code then fails the run with status 1.
    const std::string start = R"({"path":"/api/v1/auth/device/start","status":200,"body":{"deviceCode":"nope",)"
                              R"("userCode":"WXYZ-1234","verificationUriComplete":")" +
                              address + R"(","expiresAt":"2030-01-01T00:00:00Z","intervalSeconds":1}})";
    EXPECT_EQ(sim.call("POST", "/_sim/faults", start).status, 200);
    RunOptions o = run({"auth", "login", "--api-url", sim.url()});
    o.env["PATH"] = bin + ":" + o.env["PATH"];
    // An empty `noBrowser` removes `ZQV_NO_BROWSER` entirely; any other value sets it as given.
    if (noBrowser.empty()) {
      o.env.erase("ZQV_NO_BROWSER");
    } else {
      o.env["ZQV_NO_BROWSER"] = noBrowser;
    }
    return runZqv(o);
  }
};

TEST_F(BrowserOpener, AddressArrivesAsOneArgumentWithoutShell) {
  Sim sim;
  // The address is packed with shell syntax: command substitution, `${IFS}` and single quotes.
  // `ZQV_NO_BROWSER` is set to "yes", and the opener is still expected to run.
  const std::string address = "http://127.0.0.1:1/device?user_code=WXYZ-1234&x=$(touch${IFS}pwned);y='1'";
  RunResult r = loginWithAddress(sim, address, "yes");
  EXPECT_EQ(r.status, 1);  // the poll for the made-up code fails
  EXPECT_NE(r.out.find("Open: " + address + "\n"), std::string::npos) << r.out;
  // Exactly one bracketed line shows the address arrived as one argument. No `pwned` file in the
  // home or working directory shows nothing evaluated it as shell.
  EXPECT_EQ(opened(std::chrono::seconds(10)), "[" + address + "]\n");
  EXPECT_FALSE(fs::exists(home.file("pwned")));
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(BrowserOpener, NothingOpensWhenDisabledOrNotAWebAddress) {
  struct Case {
    const char* name;
    std::string address;
    std::string noBrowser;
  };
  Sim sim;
  // Only "1" counts as disabled here. The `file:` and custom-scheme addresses must not reach the
  // opener even with the variable unset.
  for (const Case& c : {Case{"disabled", "https://login.example.test/device", "1"},
                        Case{"file address", "file:///etc/passwd", ""},
                        Case{"other scheme", "x-handler://run", ""}}) {
    SCOPED_TRACE(c.name);
    RunResult r = loginWithAddress(sim, c.address, c.noBrowser);
    EXPECT_EQ(r.status, 1);
    // Same block either way: the printed address is the way in.
    EXPECT_NE(r.out.find("Open: " + c.address + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(opened(std::chrono::seconds(0)), "");
    // `argv.open` is checked on every platform, not only where `opened` reads it.
    EXPECT_FALSE(fs::exists(home.file("argv.open")));
  }
}

// --- nobody at the screen, and a token from the environment ----------------------

TEST_F(AuthCommands, NoLoginMakesDeployFailAtOnceInsteadOfWaitingForAPerson) {
  // With `ZQV_NO_LOGIN=1` and `--agent`, deploy must fail at once instead of printing a login
  // block. `sent` lists every request the sim may receive, as method and path.
  struct Case {
    const char* name;
    std::string token;  // ZQV_API_TOKEN; empty: none at all
    std::string err;
    std::vector<std::string> sent;
  };
  for (const Case& c : {Case{"no token", "", "auth: no token found; run `zqv auth login`\n", {}},
                        Case{"refused token", "stale", "AUTHENTICATION_REQUIRED: sign in again\n",
                             {"GET /api/v1/auth/whoami"}}}) {
    SCOPED_TRACE(c.name);
    Sim sim(kQuickLogin);
    std::map<std::string, std::string> env = {{"ZQV_NO_LOGIN", "1"}};
    if (!c.token.empty()) env["ZQV_API_TOKEN"] = c.token;
    // `--api-url` is given before the subcommand, as a global option.
    RunResult r = runZqv(run({"--api-url", sim.url(), "deploy", "--name", "lab", "--agent"}, env));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(sim.requests(), c.sent);
  }
}

// A stale token in the environment does not stop the login from storing a new one, but stderr
// warns that the variable keeps precedence.
TEST_F(AuthCommands, LoginWithAnEnvironmentTokenSaysThatTheVariableStillWins) {
  Sim sim(kQuickLogin);
  const std::map<std::string, std::string> env = {{"ZQV_API_TOKEN", "stale"}};
  RunResult login = runZqv(run({"auth", "login", "--api-url", sim.url()}, env));
  ASSERT_EQ(login.status, 0) << login.err;
  EXPECT_TRUE(login.out.ends_with("Authenticated. Token stored in file.\n")) << login.out;
  EXPECT_EQ(login.err,
            "Note: ZQV_API_TOKEN is set, and zqv keeps using it instead of the stored token until it is unset.\n");

  // With the variable still set, status reports the refused session and names `ZQV_API_TOKEN` as
  // its source.
  RunResult status = runZqv(run({"auth", "status"}, env));
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out, "API: " + sim.url() +
                            "\nSession expired.\nThe refused token comes from ZQV_API_TOKEN: unset it to use the "
                            "stored login, or set it to a valid token.\n");
  // Unset, the stored login is the one in force.
  status = runZqv(run({"auth", "status"}));
  EXPECT_TRUE(status.out.ends_with("Authenticated via file as dev@example.test.\n")) << status.out;
}

}  // namespace
