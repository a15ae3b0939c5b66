#include "config/token_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

#include "config/origin.h"
#include "testing/fake_environment.h"
#include "testing/scratch.h"

namespace config {
// Found by argument lookup for the comparisons and failure output below.
inline bool operator==(const StoredToken& a, const StoredToken& b) {
  return a.Token == b.Token && a.Source == b.Source && a.Origin == b.Origin;
}
inline void PrintTo(const StoredToken& t, std::ostream* out) {
  *out << "{\"" << t.Token << "\", \"" << t.Source << "\", \"" << t.Origin << "\"}";
}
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
// per run) to state/argv and its standard input to state/stdin. The password
// of the item of account "default" lives in state/password, that of any other
// account in state/password.<the account with every character but letters
// and digits as "_">; state/refuse makes writes fail.
constexpr const char* kFakeSecurity = R"SH(#!/bin/sh
state="$(dirname "$0")/../state"
echo "$*" >> "$state/argv"
cat >> "$state/stdin"
slot() {
  if [ "$1" = default ]; then echo "$state/password"; else echo "$state/password.$(printf %s "$1" | tr -c 'A-Za-z0-9' '_')"; fi
}
case "$1" in
  find-generic-password)
    [ -f "$(slot "$5")" ] || exit 44
    cat "$(slot "$5")" ;;
  -i)
    [ -f "$state/refuse" ] && exit 1
    line=$(grep '^add-generic-password' "$state/stdin" | tail -n 1)
    account=$(printf '%s\n' "$line" | sed -n 's/^add-generic-password -U -s zqv -a "\([^"]*\)" -w .*/\1/p')
    printf '%s\n' "$line" | sed -n 's/^add-generic-password .* -w "\(.*\)"$/\1/p' | sed 's/\\\(.\)/\1/g' > "$(slot "$account")" ;;
  delete-generic-password)
    [ -f "$(slot "$5")" ] || exit 44
    rm -f "$(slot "$5")" ;;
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
  /// The fake tool's password file of the item of `account`.
  std::string item(const std::string& account) const {
    std::string name = "password.";
    for (char c : account) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return state(name);
  }
  /// Every run of the fake tool, one line each; empty when it never ran.
  std::string runs() const { return readFile(state("argv")); }

  TempDir root;
  FakeEnvironment env;
  const Config keychain{"https://api.example.test", "keychain"};
  const Config file{"https://api.example.test", "file"};
  const std::string origin = "https://api.example.test";
  /// The origin of tokens stored before origins were recorded, where there
  /// is no config.json: the built-in default's.
  const std::string earlier = config::originOf(config::kDefaultAPIURL);
};

// ---------------------------------------------------------------- reading

TEST_F(TokenStore, EnvironmentTokenIsTrimmedAndBeatsEveryStore) {
  writeFile(state("password"), "kc-token\n");
  writeFile(tokenFile(), "file-token\n");
  env.set("ZQV_API_TOKEN", "  env-token\n");
  EXPECT_EQ(config::ReadStoredToken(keychain, env).value(), (StoredToken{"env-token", "env", ""}));
  EXPECT_EQ(runs(), "");

  env.set("ZQV_API_TOKEN", "   ");
  EXPECT_EQ(config::ReadStoredToken(keychain, env).value(), (StoredToken{"kc-token", "keychain", earlier}));
}

TEST_F(TokenStore, KeychainReadAsksForThePasswordOnly) {
  writeFile(state("password"), "  kc-token\n");
  EXPECT_EQ(config::ReadStoredToken(keychain, env).value(), (StoredToken{"kc-token", "keychain", earlier}));
  EXPECT_EQ(runs(), "find-generic-password -s zqv -a default -w\n");
  EXPECT_EQ(readFile(state("stdin")), "");
}

TEST_F(TokenStore, KeychainWithoutATokenFallsBackToTheFile) {
  writeFile(tokenFile(), "file-token\n");
  // No item: the tool exits with a failure status.
  EXPECT_EQ(config::ReadStoredToken(keychain, env).value(), (StoredToken{"file-token", "file", earlier}));
  // An item with an empty password.
  writeFile(state("password"), "\n");
  EXPECT_EQ(config::ReadStoredToken(keychain, env).value(), (StoredToken{"file-token", "file", earlier}));
  // No tool on PATH at all.
  env.set("PATH", root.file("empty"));
  EXPECT_EQ(config::ReadStoredToken(keychain, env).value(), (StoredToken{"file-token", "file", earlier}));
}

TEST_F(TokenStore, FileStorageAndNoKeychainNeverRunTheTool) {
  writeFile(state("password"), "kc-token\n");
  writeFile(tokenFile(), "file-token\n");
  EXPECT_EQ(config::ReadStoredToken(file, env).value(), (StoredToken{"file-token", "file", earlier}));
  env.set("ZQV_NO_KEYCHAIN", "1");
  EXPECT_EQ(config::ReadStoredToken(keychain, env).value(), (StoredToken{"file-token", "file", earlier}));
  ASSERT_TRUE(config::ClearToken(keychain, env));
  EXPECT_EQ(runs(), "");
  EXPECT_EQ(readFile(state("password")), "kc-token\n");
}

TEST_F(TokenStore, TokenFileContents) {
  EXPECT_EQ(config::ReadStoredToken(file, env).value(), StoredToken{}) << "missing file";
  writeFile(tokenFile(), "\n");
  EXPECT_EQ(config::ReadStoredToken(file, env).value(), StoredToken{}) << "only a line feed";
  writeFile(tokenFile(), " \t tok \r\n");
  EXPECT_EQ(config::ReadStoredToken(file, env).value(), (StoredToken{"tok", "file", earlier}));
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
  // The item's account is the origin of the service that issued the token.
  EXPECT_EQ(runs(), "-i\nfind-generic-password -s zqv -a https://api.example.test -w\n");
  EXPECT_EQ(runs().find("s3cr"), std::string::npos);
  EXPECT_EQ(readFile(item(origin)), token + "\n");
  EXPECT_EQ(readFile(state("stdin")),
            "add-generic-password -U -s zqv -a \"https://api.example.test\" -w \"s3cr\\\"et\\\\tok\"\n");
  EXPECT_EQ(config::Load(env).value(), keychain);
  EXPECT_EQ(readFile(tokenFile()), "earlier-token\n") << "a keychain login leaves an old token file alone";
  // ... which keeps the service it came from.
  EXPECT_EQ(config::ReadStoredToken(file, env).value(), (StoredToken{"earlier-token", "file", earlier}));
  EXPECT_EQ(config::ReadStoredToken(keychain, env).value(), (StoredToken{token, "keychain", origin}));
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

// ---------------------------------------------------------------- origins

TEST_F(TokenStore, ALoginRecordsTheOriginOfTheServiceBesideTheToken) {
  const Config here{"HTTPS://Api.Example.test:443/v1/", "file"};
  EXPECT_EQ(config::WriteToken("tok", here, env).value(), "file");
  // The token file and config.json keep their forms; the origin is beside them.
  EXPECT_EQ(readFile(tokenFile()), "tok\n");
  EXPECT_EQ(config::Load(env).value(), here);
  EXPECT_EQ(readFile(config::tokenOriginPath(env)), "file https://api.example.test\n");
  EXPECT_EQ(fileMode(config::tokenOriginPath(env)), 0600);
  EXPECT_EQ(config::ReadStoredToken(here, env).value(), (StoredToken{"tok", "file", origin}));

  // A record that another user could have changed is refused like the token.
  ASSERT_EQ(chmod(config::tokenOriginPath(env).c_str(), 0666), 0);
  EXPECT_FALSE(config::ReadStoredToken(here, env));
}

TEST_F(TokenStore, ATokenStoredBeforeOriginsWereRecordedBelongsToTheConfiguredService) {
  writeFile(tokenFile(), "old-token\n");
  // No config.json: the built-in default's, never ZQV_API_URL's, which a
  // login would have saved.
  env.set("ZQV_API_URL", "https://elsewhere.test");
  EXPECT_EQ(config::ReadStoredToken(file, env).value(), (StoredToken{"old-token", "file", earlier}));
  // config.json's base URL, as the login saved it.
  writeFile(root.file("cfg/config.json"), "{\"apiUrl\": \"https://legacy.example.test/v1/\", \"tokenStorage\": \"file\"}");
  EXPECT_EQ(config::ReadStoredToken(file, env).value(),
            (StoredToken{"old-token", "file", "https://legacy.example.test"}));
  writeFile(root.file("cfg/config.json"), "{\"apiUrl\": \"  \"}");
  EXPECT_EQ(config::ReadStoredToken(file, env).value(), (StoredToken{"old-token", "file", earlier}));

  // A login elsewhere in keychain mode leaves the old file its own service.
  writeFile(root.file("cfg/config.json"), "{\"apiUrl\": \"https://legacy.example.test\"}");
  EXPECT_EQ(config::WriteToken("new-token", Config{"https://b.example.test", "keychain"}, env).value(), "keychain");
  EXPECT_EQ(config::ReadStoredToken(file, env).value(),
            (StoredToken{"old-token", "file", "https://legacy.example.test"}));
  EXPECT_EQ(config::ReadStoredToken(Config{"https://b.example.test", "keychain"}, env).value(),
            (StoredToken{"new-token", "keychain", "https://b.example.test"}));
}

TEST_F(TokenStore, TheEarlierItemIsThisDirectorysOnlyUntilItsFirstLoginOrLogout) {
  writeFile(root.file("cfg/config.json"), "{\"apiUrl\": \"https://a.example.test\", \"tokenStorage\": \"keychain\"}");
  writeFile(state("password"), "old-token\n");
  const Config a{"https://a.example.test", "keychain"};
  EXPECT_EQ(config::ReadStoredToken(a, env).value(), (StoredToken{"old-token", "keychain", "https://a.example.test"}));

  // A login writes the item of its origin; the earlier item is not read again.
  const Config b{"https://b.example.test", "keychain"};
  EXPECT_EQ(config::WriteToken("b-token", b, env).value(), "keychain");
  EXPECT_EQ(config::ReadStoredToken(b, env).value(), (StoredToken{"b-token", "keychain", "https://b.example.test"}));
  unlink(state("argv").c_str());
  ASSERT_TRUE(config::ClearToken(b, env));
  EXPECT_EQ(runs(), "delete-generic-password -s zqv -a https://b.example.test\n");
  EXPECT_EQ(config::ReadStoredToken(b, env).value(), StoredToken{}) << "the earlier item came back after the logout";
  EXPECT_EQ(readFile(state("password")), "old-token\n") << "another directory may still use it";

  // A logout where nothing is recorded removes the earlier item, as it did,
  // and from then on it is not this directory's either.
  writeFile(state("password"), "old-token\n");
  unlink(config::tokenOriginPath(env).c_str());
  ASSERT_TRUE(config::ClearToken(a, env));
  EXPECT_EQ(fileMode(state("password")), -1);
  writeFile(state("password"), "someone-elses\n");
  EXPECT_EQ(config::ReadStoredToken(a, env).value(), StoredToken{});
}

TEST_F(TokenStore, DirectoriesSharingTheKeychainEachKeepTheirOwnServicesToken) {
  const std::string dirA = root.file("cfg");
  const std::string dirB = root.file("cfg-b");
  const Config a{"http://127.0.0.1:8001", "keychain"};
  const Config b{"http://127.0.0.1:8002/", "keychain"};
  EXPECT_EQ(config::WriteToken("a-token", a, env).value(), "keychain");
  env.set("ZQV_CONFIG_DIR", dirB);
  EXPECT_EQ(config::WriteToken("b-token", b, env).value(), "keychain");

  EXPECT_EQ(config::ReadStoredToken(b, env).value(), (StoredToken{"b-token", "keychain", "http://127.0.0.1:8002"}));
  env.set("ZQV_CONFIG_DIR", dirA);
  EXPECT_EQ(config::ReadStoredToken(a, env).value(), (StoredToken{"a-token", "keychain", "http://127.0.0.1:8001"}));

  // A logout in one leaves the other's item alone.
  env.set("ZQV_CONFIG_DIR", dirB);
  ASSERT_TRUE(config::ClearToken(b, env));
  EXPECT_EQ(config::ReadStoredToken(b, env).value(), StoredToken{});
  env.set("ZQV_CONFIG_DIR", dirA);
  EXPECT_EQ(config::ReadStoredToken(a, env).value(), (StoredToken{"a-token", "keychain", "http://127.0.0.1:8001"}));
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

TEST_F(SecretServiceStore, TheItemIsServiceZqvAndTheOriginAsAccount) {
  writeFile(tokenFile(), "file-token\n");
  writeFile(state("secret"), " ss-token\n");
  EXPECT_EQ(config::ReadStoredToken(keychain, env).value(), (StoredToken{"ss-token", "keychain", earlier}));
  EXPECT_EQ(config::WriteToken("new-token", keychain, env).value(), "keychain");
  EXPECT_EQ(readFile(state("secret")), "new-token") << "exactly the token, from standard input";
  ASSERT_TRUE(config::ClearToken(keychain, env));
  EXPECT_EQ(runs(),
            "lookup service zqv account default\n"
            "store --label=zqv service zqv account https://api.example.test\n"
            "lookup service zqv account https://api.example.test\n"
            "clear service zqv account https://api.example.test\n");
  EXPECT_EQ(fileMode(state("secret")), -1);
  EXPECT_EQ(fileMode(tokenFile()), -1);
}

TEST_F(SecretServiceStore, TheMacOSToolWinsWhereBothAreOnPath) {
  writeScript(root.file("bin"), "security", kFakeSecurity);
  writeFile(state("password"), "kc-token\n");
  writeFile(state("secret"), "ss-token\n");
  EXPECT_EQ(config::ReadStoredToken(keychain, env).value(), (StoredToken{"kc-token", "keychain", earlier}));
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
    const StoredToken expected = c.reachable ? StoredToken{"ss-token", "keychain", earlier} : StoredToken{"file-token", "file", earlier};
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
