/*
 * Tests the configuration layer end to end against real temporary directories: how config.json is
 * written and read back, where the configuration directory comes from, how file contents and
 * environment variables become a Config, and when an existing file or directory is refused. The
 * ConfigFiles fixture points ZQV_CONFIG_DIR of a FakeEnvironment at a fresh TempDir, so each test
 * reads and writes only there. The TEST cases outside the fixture build their own environment and
 * directories. Results are expected-style values: a truthy result on success, or an error whose
 * message the tests match by substring or exactly.
 */
#include "config/config.h"
#include "config/files.h"
#include "config/token_store.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/text.h"
#include "testing/fake_environment.h"
#include "testing/scratch.h"

namespace {

using config::Config;
using testing_support::FakeEnvironment;
using testing_support::fileMode;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

/// The names in a directory, sorted.
std::vector<std::string> listDir(const std::string& path) {
  // directory_iterator gives no fixed order, so the names are sorted to make the comparison with a
  // literal vector stable.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The fixture gives each test an empty directory that config::save and config::Load resolve to
// through ZQV_CONFIG_DIR.
class ConfigFiles : public ::testing::Test {
 protected:
  // Without this, configDir would fall back to XDG_CONFIG_HOME or the home directory and the tests
  // would touch real user files.
  void SetUp() override { env.set("ZQV_CONFIG_DIR", dir.path()); }
  // The config.json path that save writes and Load reads, under the scratch directory.
  std::string path() const { return dir.file("config.json"); }

  TempDir dir;
  FakeEnvironment env;
};

// ---------------------------------------------------------------- saving

TEST_F(ConfigFiles, SaveWritesTheExactFile) {
  // The URL holds <, >, & and double quotes so the expected text below shows how each is written.
  ASSERT_TRUE(config::save(Config{"https://api.example.test/a<b>&\"c\"", "file"}, env));
  EXPECT_EQ(readFile(path()),
            "{\n"
            "  \"apiUrl\": \"https://api.example.test/a\\u003cb\\u003e\\u0026\\\"c\\\"\",\n"
            "  \"tokenStorage\": \"file\"\n"
            "}\n");
  // encodeConfig produces the same text as save but returns it without touching the disk.
  EXPECT_EQ(config::encodeConfig(Config{"u", "keychain"}), "{\n  \"apiUrl\": \"u\",\n  \"tokenStorage\": \"keychain\"\n}\n");
}

TEST_F(ConfigFiles, SaveCreatesPrivateDirectoriesThatLoadReadsBack) {
  // Two levels that do not exist yet, so save must create both.
  std::string nested = dir.file("a/b");
  env.set("ZQV_CONFIG_DIR", nested);
  auto before = config::Load(env);
  ASSERT_TRUE(before);
  // Load on a missing directory succeeds with defaults, and a mode of -1 shows it created nothing.
  EXPECT_EQ(fileMode(nested), -1) << "Load must not write";

  ASSERT_TRUE(config::save(Config{"https://saved.test", "keychain"}, env));
  // Every directory level save creates gets 0700, not only the last one.
  EXPECT_EQ(fileMode(dir.file("a")), 0700);
  EXPECT_EQ(fileMode(nested), 0700);
  // The file is 0600 even though it is new.
  EXPECT_EQ(fileMode(nested + "/config.json"), 0600);
  auto loaded = config::Load(env);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(*loaded, (Config{"https://saved.test", "keychain"}));
}

TEST_F(ConfigFiles, SaveNarrowsAnExistingFileAndKeepsTheDirectoryMode) {
  // The directory already exists with 0755 and the file with 0644. save must tighten the file but
  // not change a directory it did not create.
  chmod(dir.path().c_str(), 0755);
  writeFile(path(), "{\"apiUrl\": \"https://old.test\"}");
  chmod(path().c_str(), 0644);
  ASSERT_TRUE(config::save(Config{"https://new.test", "file"}, env));
  EXPECT_EQ(fileMode(path()), 0600);
  EXPECT_EQ(fileMode(dir.path()), 0755);
  EXPECT_NE(readFile(path()).find("https://new.test"), std::string::npos);
}

// Two writes to the same name: the second replaces the first in place.
TEST_F(ConfigFiles, WritePrivateLeavesNoTemporaryFiles) {
  ASSERT_TRUE(config::writePrivate(dir.file("token"), "one\n"));
  ASSERT_TRUE(config::writePrivate(dir.file("token"), "two\n"));
  EXPECT_EQ(readFile(dir.file("token")), "two\n");
  // Only the target remains, so no temporary file from either write is left in the directory.
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"token"});
}

TEST_F(ConfigFiles, FailedWriteLeavesTheTargetAndNoTemporaryFile) {
  // The target is a directory, so the final rename fails after the data has
  // been written to the temporary file.
  ASSERT_EQ(mkdir(dir.file("token").c_str(), 0700), 0);
  // This file inside the blocking directory must survive the failed write.
  writeFile(dir.file("token/keep"), "kept");
  auto written = config::writePrivate(dir.file("token"), "secret\n");
  ASSERT_FALSE(written);
  // The error names the target path, not only the system error.
  EXPECT_NE(written.error().message.find(dir.file("token")), std::string::npos) << written.error().message;
  // The directory still holds only the target, so the temporary file was removed after the rename
  // failed.
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"token"});
  EXPECT_EQ(readFile(dir.file("token/keep")), "kept");
}

TEST_F(ConfigFiles, WritePrivateFailsWhenAParentIsAFile) {
  // A regular file where a directory is needed, so creating plain/sub cannot succeed.
  writeFile(dir.file("plain"), "x");
  auto written = config::writePrivate(dir.file("plain/sub/token"), "secret\n");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message.find("plain"), std::string::npos) << written.error().message;
}

// ---------------------------------------------------------------- directories

std::string userDatabaseHome() {
  // The home directory from the password entry of the effective user. It is empty when there is no
  // entry. It goes through cleanPath so it compares equal to configDir's normalised output.
  const struct passwd* entry = ::getpwuid(::geteuid());
  return entry != nullptr && entry->pw_dir != nullptr ? config::cleanPath(entry->pw_dir) : "";
}

// One directory case: a label, the variables to set, and the directory configDir must return.
struct DirCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> vars;
  std::string dir;
};

TEST(ConfigDirectory, FirstApplicableRuleWins) {
  // The order of rules: ZQV_CONFIG_DIR, trimmed and used as given; then XDG_CONFIG_HOME plus
  // "/zqv"; then HOME plus "/.config/zqv"; then the password entry's home. A blank value counts as
  // unset. For example, XDG " /xdg/ " is trimmed and loses its trailing slash, giving "/xdg/zqv".
  const DirCase cases[] = {
      {"config dir trimmed and used as is", {{"ZQV_CONFIG_DIR", "  /cfg/here \n"}, {"XDG_CONFIG_HOME", "/xdg"}, {"HOME", "/home/u"}}, "/cfg/here"},
      {"blank config dir falls through to XDG", {{"ZQV_CONFIG_DIR", "   "}, {"XDG_CONFIG_HOME", " /xdg/ "}, {"HOME", "/home/u"}}, "/xdg/zqv"},
      {"relative XDG stays relative", {{"XDG_CONFIG_HOME", "rel/cfg"}}, "rel/cfg/zqv"},
      {"blank XDG falls through to HOME", {{"XDG_CONFIG_HOME", " "}, {"HOME", "/home/u"}}, "/home/u/.config/zqv"},
      {"HOME is cleaned when joined", {{"HOME", "/home//u/./x/.."}}, "/home/u/.config/zqv"},
      // Without HOME, home is the user database's: never the current directory.
      {"empty HOME: the user database", {{"HOME", ""}}, userDatabaseHome() + "/.config/zqv"},
      {"nothing set: the user database", {}, userDatabaseHome() + "/.config/zqv"},
  };
  for (const DirCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh environment per case keeps variables from an earlier case from reaching a later one.
    FakeEnvironment env;
    for (const auto& [name, value] : c.vars) env.set(name, value);
    EXPECT_EQ(config::configDir(env), c.dir);
  }
}

TEST(ConfigDirectory, FilePathsAreJoinedAndNormalised) {
  FakeEnvironment env;
  // "/a//b/./c/../": the double slash collapses, "." drops, "c/.." cancels and the trailing slash
  // goes, which leaves "/a/b".
  env.set("ZQV_CONFIG_DIR", "/a//b/./c/../");
  EXPECT_EQ(config::configPath(env), "/a/b/config.json");
  EXPECT_EQ(config::tokenPath(env), "/a/b/token");
  // A relative value keeps its leading ".." and stays relative, giving "../up/x".
  env.set("ZQV_CONFIG_DIR", "../up/./x");
  EXPECT_EQ(config::configPath(env), "../up/x/config.json");
  env.unset("ZQV_CONFIG_DIR");
  EXPECT_EQ(config::configPath(env), userDatabaseHome() + "/.config/zqv/config.json");
  EXPECT_EQ(config::tokenPath(env), userDatabaseHome() + "/.config/zqv/token");
}

// ---------------------------------------------------------------- loading

TEST_F(ConfigFiles, DefaultsWithoutAFile) {
  auto loaded = config::Load(env);
  ASSERT_TRUE(loaded);
  // With no file, storage defaults to keychain. Compare the "file" default when config.json exists
  // but lacks tokenStorage.
  EXPECT_EQ(*loaded, (Config{config::kDefaultAPIURL, "keychain"}));

  struct Case { const char* noKeychain; const char* storage; };
  // Only the exact value "1" selects file storage. " 1", "yes", "true" and "0" all leave keychain,
  // so this variable is neither trimmed nor parsed as a boolean.
  for (const Case& c : {Case{"1", "file"}, Case{"yes", "keychain"}, Case{" 1", "keychain"}, Case{"0", "keychain"},
                        Case{"true", "keychain"}}) {
    SCOPED_TRACE(c.noKeychain);
    // set overwrites the previous case's value on the same environment, so each Load sees only its
    // own value.
    env.set("ZQV_NO_KEYCHAIN", c.noKeychain);
    EXPECT_EQ(config::Load(env)->TokenStorage, c.storage);
  }

  // ZQV_API_URL is trimmed of surrounding white space. A value that trims to nothing falls back to
  // the built-in default.
  env.set("ZQV_API_URL", "  https://env.test/ \n");
  EXPECT_EQ(config::Load(env)->APIURL, "https://env.test/");
  env.set("ZQV_API_URL", "   ");
  EXPECT_EQ(config::Load(env)->APIURL, config::kDefaultAPIURL);
}

TEST_F(ConfigFiles, EnvironmentIsIgnoredOnceTheFileExists) {
  // Once config.json exists, its values are used and both environment overrides are ignored.
  writeFile(path(), "{\"apiUrl\": \"https://file.test\", \"tokenStorage\": \"keychain\"}");
  env.set("ZQV_API_URL", "https://env.test");
  env.set("ZQV_NO_KEYCHAIN", "1");
  auto loaded = config::Load(env);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, (Config{"https://file.test", "keychain"}));
}

TEST_F(ConfigFiles, UnreadableFileIsAnError) {
  // A directory at the config.json path is a read error naming the path, not a missing file that
  // would yield defaults.
  ASSERT_EQ(mkdir(path().c_str(), 0700), 0);
  auto loaded = config::Load(env);
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().message.find(path()), std::string::npos) << loaded.error().message;
}

struct DecodeCase {
  const char* name;
  const char* text;
  Config want;
};

// Defaults inside a file differ from those without one. tokenStorage falls back to "file" unless
// it is exactly "keychain". A non-blank apiUrl is kept byte for byte, spaces and slashes included,
// but a blank one becomes the default. Keys match regardless of letter case.
TEST_F(ConfigFiles, LoadAppliesDefaultsToWhatTheFileHolds) {
  const std::string def = config::kDefaultAPIURL;
  // For duplicate keys, an exact "apiUrl" wins wherever it appears. Among case-folded spellings
  // only, the last one in the file wins.
  const DecodeCase cases[] = {
      {"only apiUrl", R"({"apiUrl": "https://a.test"})", {"https://a.test", "file"}},
      {"keychain", R"({"apiUrl": "https://a.test", "tokenStorage": "keychain"})", {"https://a.test", "keychain"}},
      {"capital Keychain", R"({"tokenStorage": "Keychain"})", {def, "file"}},
      {"keychain and a space", R"({"tokenStorage": "keychain "})", {def, "file"}},
      {"unknown storage", R"({"tokenStorage": "vault"})", {def, "file"}},
      {"blank apiUrl", R"({"apiUrl": "   ", "tokenStorage": "file"})", {def, "file"}},
      {"trailing slashes kept", R"({"apiUrl": "https://a.test//"})", {"https://a.test//", "file"}},
      {"spaces kept around a real URL", R"({"apiUrl": " https://a.test "})", {" https://a.test ", "file"}},
      {"empty object", "{}", {def, "file"}},
      {"bare null", " null\n", {def, "file"}},
      {"null values", R"({"apiUrl": null, "tokenStorage": null})", {def, "file"}},
      {"keys in other letter case", R"({"APIURL": "https://c.test", "TokenStorage": "keychain"})", {"https://c.test", "keychain"}},
      {"exact key before folded", R"({"apiUrl": "https://exact.test", "APIurl": "https://fold.test"})", {"https://exact.test", "file"}},
      {"exact key after folded", R"({"apiurl": "https://fold.test", "apiUrl": "https://exact.test"})", {"https://exact.test", "file"}},
      {"later folded key wins", R"({"apiurl": "https://one.test", "APIURL": "https://two.test"})", {"https://two.test", "file"}},
      {"unknown keys ignored", R"({"x": {"y": [1, true, null, "s", {}]}, "apiUrl": "https://a.test", "z": -2.5e3})", {"https://a.test", "file"}},
      {"escapes decoded", R"({"apiUrl": "https://a.test/\u00e9\/x"})", {"https://a.test/\xC3\xA9/x", "file"}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The same path is overwritten for each case, so no case depends on an earlier file.
    writeFile(path(), c.text);
    auto loaded = config::Load(env);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(*loaded, c.want);
  }
}

struct BadCase {
  const char* name;
  const char* text;
  const char* says;
};

TEST_F(ConfigFiles, MalformedFilesSayWhatIsWrong) {
  // The byte offsets count from zero. In "{} {}" the object fills bytes 0 and 1, byte 2 is a space
  // and byte 3 is the unexpected second "{". In "{}}" the stray brace is byte 2.
  const BadCase cases[] = {
      {"empty file", "", "invalid JSON: the file is empty"},
      {"only white space", " \n\t", "invalid JSON: the file is empty"},
      {"array", "[]", "must be an object, not an array"},
      {"number", "42", "must be an object, not a number"},
      {"string", "\"x\"", "must be an object, not a string"},
      {"apiUrl as a number", R"({"apiUrl": 5})", "\"apiUrl\" must be a string, not a number"},
      {"tokenStorage as a boolean", R"({"tokenStorage": true})", "\"tokenStorage\" must be a string, not a boolean"},
      {"folded key of the wrong type", R"({"APIURL": ["x"]})", "\"APIURL\" must be a string, not an array"},
      {"second object", "{} {}", "unexpected data after the top-level value at byte 3"},
      {"extra closing brace", "{}}", "unexpected data after the top-level value at byte 2"},
      {"data after the object", R"({"apiUrl": "https://a.test"} x)", "unexpected data after the top-level value"},
      {"data after null", "null 1", "unexpected data after the top-level value"},
      {"unclosed object", R"({"apiUrl": "https://a.test")", "invalid JSON"},
      {"bad literal in an ignored value", R"({"x": tru, "apiUrl": "https://a.test"})", "invalid JSON"},
      {"mismatched bracket", R"({"apiUrl": "https://a.test"])", "invalid JSON"},
      {"unclosed string", R"({"apiUrl": "https://a.test})", "invalid JSON: unexpected end of input"},
      {"bad escape", R"({"apiUrl": "\q"})", "invalid JSON"},
      {"missing colon", R"({"apiUrl" "https://a.test"})", "invalid JSON"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(path(), c.text);
    auto loaded = config::Load(env);
    // If Load wrongly succeeds, the failure message shows what it decoded.
    ASSERT_FALSE(loaded) << "read as " << loaded->APIURL << " / " << loaded->TokenStorage;
    const std::string& message = loaded.error().message;
    // rfind with start 0 is a starts-with test: every message must begin with the file path and ":
    // ".
    EXPECT_EQ(message.rfind(path() + ": ", 0), 0u) << message;
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
  }
}

// ---------------------------------------------------------------- trust

TEST(TrustedFiles, WhatAnotherUserCouldHaveWrittenIsRefusedWithTheFix) {
  // Each case changes one path's mode or owner and names the reader that must refuse it, with the
  // exact message expected.
  struct Case {
    const char* name;
    const char* path;  // under the configuration directory; "" for the directory itself
    int mode;          // set on it, or -1
    bool foreignOwner;
    std::string (*read)(const core::Environment&);  // the read that must refuse; its error text
    std::string message;  // with {path} for the full path, {word} for it as one shell word
  };
  // Each reader returns the empty string on success and the error message otherwise, so a wrongful
  // success shows up as a mismatch against the expected text.
  auto load = [](const core::Environment& env) {
    auto r = config::Load(env);
    return r ? std::string() : r.error().message;
  };
  auto token = [](const core::Environment& env) {
    auto r = config::ReadStoredToken(Config{"u", "file"}, env);
    return r ? std::string() : r.error().message;
  };
  auto lock = [](const core::Environment& env) {
    // Taking the directory lock checks the directory and the lock file, so a foreign owner is
    // refused here too.
    auto r = config::DirectoryLock::acquire(config::configDir(env));
    return r ? std::string() : r.error().message;
  };
  const uid_t me = ::geteuid();
  // The expected owner text includes this process's effective uid next to the foreign one.
  const std::string foreign = "belongs to another user (uid 54321, not " + std::to_string(me) + ")";
  // Group or other write bits (0777, 0770, 0664, 0602) bring a chmod hint. A foreign owner brings
  // either a removal hint for files or a ZQV_CONFIG_DIR hint for the directory.
  const Case cases[] = {
      {"directory writable by others", "", 0777, false, +load,
       "refusing the configuration directory {path}: other users may write to it (mode 0777); fix it with `chmod "
       "700 {word}`"},
      {"directory writable by group, seen by the token read", "", 0770, false, +token,
       "refusing the configuration directory {path}: other users may write to it (mode 0770); fix it with `chmod "
       "700 {word}`"},
      {"config.json writable by group", "config.json", 0664, false, +load,
       "refusing the configuration file {path}: other users may write to it (mode 0664); fix it with `chmod 600 "
       "{word}`"},
      {"token writable by others", "token", 0602, false, +token,
       "refusing the token file {path}: other users may write to it (mode 0602); fix it with `chmod 600 {word}`"},
      {"config.json of another user", "config.json", 0600, true, +load,
       "refusing the configuration file {path}: it " + foreign +
           ", who could have written anything into it; remove it (zqv writes a new one at the next login)"},
      {"directory of another user", "", 0700, true, +lock,
       "refusing the configuration directory {path}: it " + foreign +
           ", who could have written anything into it; set ZQV_CONFIG_DIR to a directory of your own"},
      {"lock of another user", "lock", 0600, true, +lock,
       "refusing the lock file {path}: it " + foreign +
           ", who could have written anything into it; remove it (zqv writes a new one at the next login)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only root can give a file away; elsewhere those cases cannot be set up.
    if (c.foreignOwner && me != 0) continue;
    // Every case starts from a fresh directory whose three files are all 0600, so only the one
    // change under test differs.
    TempDir dir;
    const std::string cfg = dir.file("cfg");
    ASSERT_EQ(::mkdir(cfg.c_str(), 0700), 0);
    writeFile(cfg + "/config.json", "{\"tokenStorage\":\"file\"}\n");
    writeFile(cfg + "/token", "tok\n");
    writeFile(cfg + "/lock", "");
    ::chmod((cfg + "/config.json").c_str(), 0600);
    ::chmod((cfg + "/token").c_str(), 0600);
    ::chmod((cfg + "/lock").c_str(), 0600);
    // An empty path in the case means the configuration directory itself.
    const std::string target = std::string(c.path).empty() ? cfg : cfg + "/" + c.path;
    ASSERT_EQ(::chmod(target.c_str(), static_cast<mode_t>(c.mode)), 0);
    if (c.foreignOwner) {
      // Reached only as root, because the loop skips foreign-owner cases for other users; the
      // expected message names uid 54321.
      ASSERT_EQ(::chown(target.c_str(), 54321, 54321), 0);
    }

    FakeEnvironment env;
    env.set("ZQV_CONFIG_DIR", cfg);
    std::string want = c.message;
    // Each loop replaces placeholders until none remain; 6 is the length of both "{word}" and
    // "{path}". The word form is the target quoted by shellWord.
    for (std::size_t at; (at = want.find("{word}")) != std::string::npos;) want.replace(at, 6, core::shellWord(target));
    for (std::size_t at; (at = want.find("{path}")) != std::string::npos;) want.replace(at, 6, target);
    // The reader's whole message must equal the expanded text.
    EXPECT_EQ(c.read(env), want);
  }
}


TEST(TrustedFiles, OwnFilesWithPrivateModesAreRead) {
  TempDir dir;
  FakeEnvironment env;
  env.set("ZQV_CONFIG_DIR", dir.file("cfg"));
  // WriteToken in file mode creates the directory, config.json and the token file, each owned by
  // this user with private modes.
  ASSERT_TRUE(config::WriteToken("tok", Config{"https://svc.test", "file"}, env));
  // A file readable by others is not one that others could have written.
  ASSERT_EQ(::chmod(config::configPath(env).c_str(), 0644), 0);
  auto loaded = config::Load(env);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->APIURL, "https://svc.test");
  auto token = config::ReadStoredToken(*loaded, env);
  ASSERT_TRUE(token) << token.error().message;
  // The token file written above is read back through the configuration Load returned.
  EXPECT_EQ(token->Token, "tok");
}

}  // namespace
