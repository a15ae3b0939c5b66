// zqv trusts only what is its user's: a configuration another user could have
// written is refused with the reason and the fix, the home directory never
// falls back to the current one, and what would keep a login from being
// stored is found before the user is sent to approve it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/harness.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runZqv;
using testing_support::Sim;
using testing_support::TempDir;

TEST(Trust, AConfigurationDirectoryOthersMayWriteIsRefused) {
  Sim sim;
  TempDir home;
  const std::string cfg = home.file("cfg");
  fs::create_directories(cfg);
  // Another user's server, as someone else could have written it.
  testing_support::writeFile(cfg + "/config.json", "{\"apiUrl\":\"" + sim.url() + "\",\"tokenStorage\":\"file\"}\n");
  ASSERT_EQ(::chmod((cfg + "/config.json").c_str(), 0600), 0);
  ASSERT_EQ(::chmod(cfg.c_str(), 0777), 0);
  RunOptions o;
  o.args = {"deployments"};
  o.env = testing_support::baseEnv(home.path());
  o.env["ZQV_CONFIG_DIR"] = cfg;
  o.env["ZQV_API_TOKEN"] = Sim::kToken;
  o.closedStdin = true;
  const RunResult r = runZqv(o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "config: refusing the configuration directory " + cfg +
                       ": other users may write to it (mode 0777); fix it with `chmod 700 '" + cfg + "'`\n");
  EXPECT_TRUE(sim.requests().empty());
}

TEST(Trust, WithoutHomeTheCurrentDirectoryIsNeverTheConfiguration) {
  TempDir cwd;
  testing_support::writeFile(cwd.file("config.json"), "{\"apiUrl\":\"https://planted.example\"}\n");
  testing_support::writeFile(cwd.file("token"), "planted-token\n");
  RunOptions o;
  o.env = {{"PATH", "/usr/bin:/bin"}, {"ZQV_NO_KEYCHAIN", "1"}, {"LANG", "C.UTF-8"}};
  o.closedStdin = true;
  const RunResult r = testing_support::runProgram(
      {"/bin/sh", "-c", "cd '" + cwd.path() + "' && exec '" + testing_support::zqvPath() + "' auth status --json"}, o);
  EXPECT_EQ(r.out.find("planted"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("planted"), std::string::npos) << r.err;
}

TEST(Trust, ALockThatCannotBeTakenIsFoundBeforeTheLoginStarts) {
  Sim sim({"--auto-approve", "0", "--login-interval", "0"});
  TempDir home;
  const std::string cfg = home.file("cfg");
  fs::create_directories(cfg + "/lock");  // a directory where the lock file goes
  RunOptions o;
  o.args = {"auth", "login", "--api-url", sim.url()};
  o.env = testing_support::baseEnv(home.path());
  o.env["ZQV_CONFIG_DIR"] = cfg;
  o.closedStdin = true;
  const RunResult r = runZqv(o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");  // no login block: nobody was sent to approve anything
  EXPECT_EQ(r.err, "open " + cfg + "/lock: Is a directory\n");
  EXPECT_TRUE(sim.requests().empty());
}

TEST(Trust, APasswordInTheServiceAddressIsNeverShown) {
  Sim sim;
  TempDir home;
  const std::string withPassword = "http://alice:s3cret@" + sim.url().substr(7);
  const std::string masked = "http://alice:***@" + sim.url().substr(7);
  auto run = [&](const std::string& url, std::vector<std::string> words) {
    RunOptions o = testing_support::signedIn(home, sim, words);
    o.args[1] = url;  // --api-url's value
    return runZqv(o);
  };
  struct Case {
    const char* name;
    RunResult result;
    std::string shown;  // where the masked address must appear
  };
  const Case cases[] = {
      {"a transport error", run("http://alice:s3cret@127.0.0.1:1", {"deployments"}), "alice:***@127.0.0.1:1"},
      {"the receipt", run(withPassword, {"deployments", "create", "--name", "lab", "--yes"}),
       "\"dashboardUrl\": \"" + masked + "/dashboard/deployments/"},
      {"auth status", run(withPassword, {"auth", "status"}), "API: " + masked + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string all = c.result.out + c.result.err;
    EXPECT_EQ(all.find("s3cret"), std::string::npos) << all;
    EXPECT_NE(all.find(c.shown), std::string::npos) << all;
  }
}

}  // namespace
