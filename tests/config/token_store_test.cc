#include "config/token_store.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/fake_environment.h"
#include "testing/scratch.h"

namespace config {
// Found by argument lookup for the comparisons and failure output below.
inline bool operator==(const StoredToken& a, const StoredToken& b) { return a.Token == b.Token && a.Source == b.Source; }
inline void PrintTo(const StoredToken& t, std::ostream* out) { *out << "{\"" << t.Token << "\", \"" << t.Source << "\"}"; }
inline void PrintTo(const Config& c, std::ostream* out) { *out << "{\"" << c.APIURL << "\", \"" << c.TokenStorage << "\"}"; }
}  // namespace config

namespace {

using config::Config;
using config::StoredToken;
using testing_support::FakeEnvironment;
using testing_support::fileMode;
using testing_support::makeSocketFile;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
using testing_support::writeScript;

// A stand-in for the keychain tool. Every run appends its arguments (one line
// per run) to state/argv and its standard input to state/stdin. The item's
// password lives in state/password; state/refuse makes writes fail.
constexpr const char* kFakeSecurity = R"SH(#!/bin/sh
state="$(dirname "$0")/../state"
echo "$*" >> "$state/argv"
cat >> "$state/stdin"
case "$1" in
  find-generic-password)
    [ -f "$state/password" ] || exit 44
    cat "$state/password" ;;
  -i)
    [ -f "$state/refuse" ] && exit 1
    sed -n 's/^add-generic-password .* -w "\(.*\)"$/\1/p' "$state/stdin" | tail -n 1 | sed 's/\\\(.\)/\1/g' > "$state/password" ;;
  delete-generic-password)
    [ -f "$state/password" ] || exit 44
    rm -f "$state/password" ;;
  *) exit 2 ;;
esac
)SH";


class TokenStore : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* sub : {"/bin", "/state", "/cfg", "/empty"}) mkdir((root.path() + sub).c_str(), 0700);
    writeScript(root.file("bin"), "security", kFakeSecurity);
    env.set("PATH", root.file("bin") + ":/usr/bin:/bin");
    env.set("ZQV_CONFIG_DIR", root.file("cfg"));
  }

  std::string state(const std::string& name) const { return root.file("state/" + name); }
  std::string tokenFile() const { return root.file("cfg/token"); }
  /// Every run of the fake tool, one line each; empty when it never ran.
  std::string runs() const { return readFile(state("argv")); }

  TempDir root;
  FakeEnvironment env;
  const Config keychain{"https://api.example.test", "keychain"};
  const Config file{"https://api.example.test", "file"};
};

// ---------------------------------------------------------------- reading

TEST_F(TokenStore, EnvironmentTokenIsTrimmedAndBeatsEveryStore) {
  writeFile(state("password"), "kc-token\n");
  writeFile(tokenFile(), "file-token\n");
  env.set("ZQV_API_TOKEN", "  env-token\n");
  EXPECT_EQ(config::ReadStoredToken(keychain, env).value(), (StoredToken{"env-token", "env"}));
  EXPECT_EQ(runs(), "");

  env.set("ZQV_API_TOKEN", "   ");
  EXPECT_EQ(config::ReadStoredToken(keychain, env).value(), (StoredToken{"kc-token", "keychain"}));
}

TEST_F(TokenStore, KeychainReadAsksForThePasswordOnly) {
  writeFile(state("password"), "  kc-token\n");
  EXPECT_EQ(config::ReadStoredToken(keychain, env).value(), (StoredToken{"kc-token", "keychain"}));
  EXPECT_EQ(runs(), "find-generic-password -s zqv -a default -w\n");
  EXPECT_EQ(readFile(state("stdin")), "");
}

TEST_F(TokenStore, KeychainWithoutATokenFallsBackToTheFile) {
  writeFile(tokenFile(), "file-token\n");
  // No item: the tool exits with a failure status.
  EXPECT_EQ(config::ReadStoredToken(keychain, env).value(), (StoredToken{"file-token", "file"}));
  // An item with an empty password.
  writeFile(state("password"), "\n");
  EXPECT_EQ(config::ReadStoredToken(keychain, env).value(), (StoredToken{"file-token", "file"}));
  // No tool on PATH at all.
  env.set("PATH", root.file("empty"));
  EXPECT_EQ(config::ReadStoredToken(keychain, env).value(), (StoredToken{"file-token", "file"}));
}

TEST_F(TokenStore, FileStorageAndNoKeychainNeverRunTheTool) {
  writeFile(state("password"), "kc-token\n");
  writeFile(tokenFile(), "file-token\n");
  EXPECT_EQ(config::ReadStoredToken(file, env).value(), (StoredToken{"file-token", "file"}));
  env.set("ZQV_NO_KEYCHAIN", "1");
  EXPECT_EQ(config::ReadStoredToken(keychain, env).value(), (StoredToken{"file-token", "file"}));
  ASSERT_TRUE(config::ClearToken(keychain, env));
  EXPECT_EQ(runs(), "");
  EXPECT_EQ(readFile(state("password")), "kc-token\n");
}

TEST_F(TokenStore, TokenFileContents) {
  EXPECT_EQ(config::ReadStoredToken(file, env).value(), StoredToken{}) << "missing file";
  writeFile(tokenFile(), "\n");
  EXPECT_EQ(config::ReadStoredToken(file, env).value(), StoredToken{}) << "only a line feed";
  writeFile(tokenFile(), " \t tok \r\n");
  EXPECT_EQ(config::ReadStoredToken(file, env).value(), (StoredToken{"tok", "file"}));
}

TEST_F(TokenStore, TokenFileThatIsADirectoryIsAnError) {
  ASSERT_EQ(mkdir(tokenFile().c_str(), 0700), 0);
  auto read = config::ReadStoredToken(file, env);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().message.find(tokenFile()), std::string::npos) << read.error().message;
}

// ---------------------------------------------------------------- writing

TEST_F(TokenStore, KeychainWriteSendsTheTokenOnStandardInputOnly) {
  writeFile(tokenFile(), "earlier-token\n");
  const std::string token = "s3cr\"et\\tok";
  auto stored = config::WriteToken(token, keychain, env);
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_EQ(*stored, "keychain");
  // The write, then the read-back that confirms the item holds the token.
  EXPECT_EQ(runs(), "-i\nfind-generic-password -s zqv -a default -w\n");
  EXPECT_EQ(runs().find("s3cr"), std::string::npos);
  EXPECT_EQ(readFile(state("password")), token + "\n");
  EXPECT_EQ(readFile(state("stdin")), "add-generic-password -U -s zqv -a default -w \"s3cr\\\"et\\\\tok\"\n");
  EXPECT_EQ(config::Load(env).value(), keychain);
  EXPECT_EQ(readFile(tokenFile()), "earlier-token\n") << "a keychain login leaves an old token file alone";
}

TEST_F(TokenStore, KeychainWriteThatDoesNotStickMovesTheTokenToTheFile) {
  // The tool exits 0 but the item does not hold the token afterwards.
  writeFile(state("password"), "someone-else\n");
  writeScript(root.file("bin"), "security",
              std::string(kFakeSecurity).replace(std::string(kFakeSecurity).find("  -i)\n"), 5,
                                                 "  -i) exit 0 ;;\n  -x)"));
  EXPECT_EQ(config::WriteToken("tok", keychain, env).value(), "file");
  EXPECT_EQ(readFile(tokenFile()), "tok\n");
  EXPECT_EQ(config::Load(env).value(), (Config{keychain.APIURL, "file"}));
}

TEST_F(TokenStore, RefusedKeychainWriteMovesTheTokenToTheFile) {
  writeFile(state("refuse"), "");
  auto stored = config::WriteToken("tok", keychain, env);
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_EQ(*stored, "file");
  EXPECT_EQ(config::Load(env).value(), file);
  EXPECT_EQ(readFile(tokenFile()), "tok\n");
  EXPECT_EQ(fileMode(tokenFile()), 0600);
  EXPECT_EQ(fileMode(root.file("cfg")), 0700);
}

TEST_F(TokenStore, MissingToolMovesTheTokenToTheFile) {
  env.set("PATH", root.file("empty"));
  EXPECT_EQ(config::WriteToken("tok", keychain, env).value(), "file");
  EXPECT_EQ(config::Load(env).value(), file);
  EXPECT_EQ(readFile(tokenFile()), "tok\n");
}

TEST_F(TokenStore, TokenThatWouldBreakTheToolsCommandLineGoesToTheFile) {
  // A line feed would end the command and start another one.
  const std::string token = "tok\ndelete-generic-password -s zqv -a default";
  EXPECT_EQ(config::WriteToken(token, keychain, env).value(), "file");
  EXPECT_EQ(runs(), "");
  EXPECT_EQ(readFile(tokenFile()), token + "\n");
}

TEST_F(TokenStore, NoKeychainWritesTheFileAndKeepsTheConfiguredStorage) {
  env.set("ZQV_NO_KEYCHAIN", "1");
  EXPECT_EQ(config::WriteToken("tok", keychain, env).value(), "file");
  EXPECT_EQ(config::Load(env).value(), keychain);
  EXPECT_EQ(readFile(tokenFile()), "tok\n");
  EXPECT_EQ(runs(), "");
}

TEST_F(TokenStore, UnsetStorageAndURLTakeTheDefaults) {
  env.set("ZQV_NO_KEYCHAIN", "1");
  EXPECT_EQ(config::WriteToken("tok", Config{"", ""}, env).value(), "file");
  EXPECT_EQ(config::Load(env).value(), (Config{config::kDefaultAPIURL, "file"}));

  env.unset("ZQV_NO_KEYCHAIN");
  EXPECT_EQ(config::WriteToken("tok", Config{"https://a.test", "Keychain"}, env).value(), "keychain");
  EXPECT_EQ(config::Load(env).value(), (Config{"https://a.test", "keychain"}));
}

TEST_F(TokenStore, FailedSaveStopsTheWrite) {
  // The configuration directory cannot be created: a file is in its way.
  writeFile(root.file("blocker"), "");
  env.set("ZQV_CONFIG_DIR", root.file("blocker/cfg"));
  EXPECT_FALSE(config::WriteToken("tok", keychain, env));
  EXPECT_EQ(runs(), "");
}

// ---------------------------------------------------------------- clearing

TEST_F(TokenStore, ClearTokenInKeychainModeRemovesItemAndFile) {
  writeFile(state("password"), "kc-token\n");
  writeFile(tokenFile(), "file-token\n");
  ASSERT_TRUE(config::ClearToken(keychain, env));
  EXPECT_EQ(runs(), "delete-generic-password -s zqv -a default\n");
  EXPECT_EQ(fileMode(state("password")), -1);
  EXPECT_EQ(fileMode(tokenFile()), -1);
  // Nothing left: the tool's failure is ignored and the missing file is fine.
  EXPECT_TRUE(config::ClearToken(keychain, env));
}

TEST_F(TokenStore, ClearTokenInFileModeLeavesTheKeychainAlone) {
  writeFile(state("password"), "kc-token\n");
  writeFile(tokenFile(), "file-token\n");
  ASSERT_TRUE(config::ClearToken(file, env));
  EXPECT_EQ(runs(), "");
  EXPECT_EQ(fileMode(tokenFile()), -1);
  EXPECT_EQ(readFile(state("password")), "kc-token\n");
}

TEST_F(TokenStore, ClearTokenReportsAFileItCannotRemove) {
  ASSERT_EQ(mkdir(tokenFile().c_str(), 0700), 0);
  auto cleared = config::ClearToken(file, env);
  ASSERT_FALSE(cleared);
  EXPECT_NE(cleared.error().message.find(tokenFile()), std::string::npos) << cleared.error().message;
}

// ---------------------------------------------------------------- Secret Service

// A stand-in for secret-tool: one line of arguments per run in state/argv;
// the secret lives in state/secret.
constexpr const char* kFakeSecretTool = R"SH(#!/bin/sh
state="$(dirname "$0")/../state"
echo "$*" >> "$state/argv"
case "$1" in
  lookup) [ -f "$state/secret" ] || exit 1; cat "$state/secret" ;;
  store) cat > "$state/secret" ;;
  clear) rm "$state/secret" ;;
esac
)SH";

class SecretServiceStore : public TokenStore {
 protected:
  void SetUp() override {
    TokenStore::SetUp();
    // No security tool here: secret-tool is what the keychain store uses.
    unlink(root.file("bin/security").c_str());
    writeScript(root.file("bin"), "secret-tool", kFakeSecretTool);
    env.set("PATH", root.file("bin"));
    mkdir(root.file("run").c_str(), 0700);
    makeSocketFile(root.file("run/bus"));
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root.file("run/bus"));
  }
};

TEST_F(SecretServiceStore, TheItemIsServiceZqvAccountDefault) {
  writeFile(tokenFile(), "file-token\n");
  writeFile(state("secret"), " ss-token\n");
  EXPECT_EQ(config::ReadStoredToken(keychain, env).value(), (StoredToken{"ss-token", "keychain"}));
  EXPECT_EQ(config::WriteToken("new-token", keychain, env).value(), "keychain");
  EXPECT_EQ(readFile(state("secret")), "new-token") << "exactly the token, from standard input";
  ASSERT_TRUE(config::ClearToken(keychain, env));
  EXPECT_EQ(runs(),
            "lookup service zqv account default\n"
            "store --label=zqv service zqv account default\n"
            "lookup service zqv account default\n"
            "clear service zqv account default\n");
  EXPECT_EQ(fileMode(state("secret")), -1);
  EXPECT_EQ(fileMode(tokenFile()), -1);
}

TEST_F(SecretServiceStore, TheMacOSToolWinsWhereBothAreOnPath) {
  writeScript(root.file("bin"), "security", kFakeSecurity);
  writeFile(state("password"), "kc-token\n");
  writeFile(state("secret"), "ss-token\n");
  EXPECT_EQ(config::ReadStoredToken(keychain, env).value(), (StoredToken{"kc-token", "keychain"}));
  EXPECT_EQ(runs(), "find-generic-password -s zqv -a default -w\n");
}

TEST_F(SecretServiceStore, TheToolRunsOnlyWhereASessionBusCanBeReached) {
  writeFile(tokenFile(), "file-token\n");
  writeFile(state("secret"), "ss-token\n");
  writeFile(root.file("run/plain"), "");
  makeSocketFile(root.file("run/b s"));
  struct Case {
    const char* name;
    std::optional<std::string> address;
    std::optional<std::string> runtimeDir;
    bool reachable;
  };
  const std::string bus = root.file("run/bus");
  const Case cases[] = {
      {"socket path", "unix:path=" + bus, std::nullopt, true},
      {"socket path with a guid", "unix:path=" + bus + ",guid=0123abcd", std::nullopt, true},
      {"escaped socket path", "unix:path=" + root.file("run/b%20s"), std::nullopt, true},
      {"missing socket", "unix:path=" + root.file("run/gone"), root.file("run"), false},
      {"a file that is no socket", "unix:path=" + root.file("run/plain"), std::nullopt, false},
      {"missing, then a socket", "unix:path=" + root.file("run/gone") + ";unix:path=" + bus, std::nullopt, true},
      {"abstract socket", "unix:abstract=/tmp/dbus-x", std::nullopt, true},
      {"tcp", "tcp:host=127.0.0.1,port=1", std::nullopt, true},
      {"blank address, the user's bus", "  ", root.file("run"), true},
      {"no address, the user's bus", std::nullopt, root.file("run"), true},
      {"no address, no bus in the runtime directory", std::nullopt, root.file("cfg"), false},
      {"nothing at all", std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(state("argv").c_str());
    env.unset("DBUS_SESSION_BUS_ADDRESS");
    env.unset("XDG_RUNTIME_DIR");
    if (c.address) env.set("DBUS_SESSION_BUS_ADDRESS", *c.address);
    if (c.runtimeDir) env.set("XDG_RUNTIME_DIR", *c.runtimeDir);
    // A display does not count: the tool would start a bus of its own.
    env.set("DISPLAY", ":0");
    const StoredToken expected = c.reachable ? StoredToken{"ss-token", "keychain"} : StoredToken{"file-token", "file"};
    EXPECT_EQ(config::ReadStoredToken(keychain, env).value(), expected);
    EXPECT_EQ(runs(), c.reachable ? "lookup service zqv account default\n" : "");
  }
  // Without a bus a login goes to the file, as where there is no tool.
  env.unset("XDG_RUNTIME_DIR");
  EXPECT_EQ(config::WriteToken("tok", keychain, env).value(), "file");
  EXPECT_EQ(config::Load(env).value(), file);
  EXPECT_EQ(readFile(tokenFile()), "tok\n");
  EXPECT_EQ(runs(), "");
}

}  // namespace
