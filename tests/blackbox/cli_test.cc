// The command line as a user meets it: usage, option errors, the order of the
// run sequence and the exit status, through the built binary.

#include <gtest/gtest.h>

#include <filesystem>

#include "cli/options.h"
#include "testing/harness.h"

namespace {

using testing_support::RunOptions;
using testing_support::runZqv;
using testing_support::TempDir;

struct CommandLine : ::testing::Test {
  TempDir home;
  // Builds the options for one run of the built binary: the environment from baseEnv for this
  // test's temporary home, the configuration directory inside that home, and the API URL on port
  // 9. The entries in extra are applied last, so they can replace any of these. For example,
  // {{"ZQV_API_TOKEN", "t0k"}} adds a token.
  RunOptions run(std::vector<std::string> args, std::map<std::string, std::string> extra = {}) {
    RunOptions o;
    o.args = std::move(args);
    o.env = testing_support::baseEnv(home.path());
    // Keeping the configuration under the temporary home means a config.json written by one test
    // reaches only that test's runs.
    o.env["ZQV_CONFIG_DIR"] = home.file("cfg");
    // Nothing listens here: any request would fail loudly.
    o.env["ZQV_API_URL"] = "http://127.0.0.1:9";
    for (auto& [k, v] : extra) o.env[k] = v;
    // With standard input closed, anything that reads an answer gets end of input instead of
    // blocking the test.
    o.closedStdin = true;
    return o;
  }
};

TEST_F(CommandLine, HelpPrintsUsageWithOrWithoutToken) {
  // Three spellings times two token settings make six runs. Each must print exactly the usage
  // text, so help never needs a client or a token.
  for (auto args : std::vector<std::vector<std::string>>{{"help"}, {"--help"}, {"--json", "help"}}) {
    for (std::string token : {"", "t0k"}) {
      auto r = runZqv(run(args, {{"ZQV_API_TOKEN", token}}));
      EXPECT_EQ(r.status, 0) << args[0];
      EXPECT_EQ(r.out, cli::kUsage);
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST_F(CommandLine, OptionErrorsStopBeforeAnythingElse) {
  struct Case { std::vector<std::string> args; std::string err; };
  const Case cases[] = {
      {{"--api-url"}, "--api-url requires a value\n"},
      {{"help", "--cleanup"}, "--cleanup requires keep, stop, or destroy\n"},
      {{"help", "--cleanup", "never"}, "--cleanup must be keep, stop, or destroy\n"},
      {{"--timeout"}, "--timeout requires a duration such as 30m\n"},
      {{"help", "--timeout", "0"}, "invalid --timeout \"0\"\n"},
      {{"help", "--timeout", "-5m"}, "invalid --timeout \"-5m\"\n"},
      {{"help", "--timeout", "10"}, "invalid --timeout \"10\"\n"},
  };
  for (const Case& c : cases) {
    // A malformed configuration would fail too: option errors come first.
    std::filesystem::create_directories(home.file("cfg"));
    testing_support::writeFile(home.file("cfg/config.json"), "[");
    auto r = runZqv(run(c.args));
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

// A number where apiUrl expects text is rejected for every command, help included. The message
// starts with "config: " and names the field.
TEST_F(CommandLine, MalformedConfigurationFailsEveryCommandIncludingHelp) {
  std::filesystem::create_directories(home.file("cfg"));
  testing_support::writeFile(home.file("cfg/config.json"), "{\"apiUrl\": 42}");
  for (auto args : std::vector<std::vector<std::string>>{{"help"}, {"deployments"}, {"auth", "status"}}) {
    auto r = runZqv(run(args));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("config: ")) << r.err;
    EXPECT_NE(r.err.find("apiUrl"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// Without a token, even no words at all, an unknown command or "-h" ends with the token message.
// So the token check comes before the command is looked up.
TEST_F(CommandLine, CommandsNeedingAClientReportTheMissingToken) {
  const std::string noToken = "auth: no token found; run `zqv auth login`\n";
  for (auto args : std::vector<std::vector<std::string>>{
           {}, {"--json"}, {"deployments"}, {"nosuch"}, {"-h"}, {"auth"}, {"auth", "nosuch"}, {"auth", "whoami"},
           {"operations", "wait", "x"}, {"attach", "run", "x"}, {"--api-url=http://x", "deployments"}}) {
    auto r = runZqv(run(args));
    // The empty argument list has no args[0], so a placeholder labels that case.
    EXPECT_EQ(r.status, 1) << (args.empty() ? "(none)" : args[0]);
    EXPECT_EQ(r.err, noToken);
    EXPECT_EQ(r.out, "");
  }
}

// With a token, an unknown command prints the usage on stdout and the words joined by spaces on
// stderr. "-h" is not help, and matching is case-sensitive, as "Deployments" shows.
TEST_F(CommandLine, UnknownCommandWithTokenPrintsUsageThenFails) {
  struct Case { std::vector<std::string> args; std::string err; };
  const Case cases[] = {
      {{"nosuch", "x"}, "unknown command: nosuch x\n"},
      {{"-h"}, "unknown command: -h\n"},
      {{"auth"}, "unknown command: auth\n"},
      {{"auth", "nosuch"}, "unknown command: auth nosuch\n"},
      {{"--api-url=http://x"}, "unknown command: --api-url=http://x\n"},
      {{"Deployments"}, "unknown command: Deployments\n"},
  };
  for (const Case& c : cases) {
    auto r = runZqv(run(c.args, {{"ZQV_API_TOKEN", "t0k"}}));
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.out, cli::kUsage);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(CommandLine, ApiUrlFollowedByJsonIsTheUrl) {
  // "--json" became the base URL and JSON output stays off.
  auto r = runZqv(run({"auth", "status", "--api-url", "--json"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "API: --json\nNot authenticated.\n");
}

// An empty value leaves the URL that run() set through ZQV_API_URL in place.
TEST_F(CommandLine, EmptyApiUrlKeepsTheConfiguredOne) {
  auto r = runZqv(run({"auth", "status", "--api-url", ""}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "API: http://127.0.0.1:9\nNot authenticated.\n");
}

}  // namespace
