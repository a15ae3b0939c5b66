/*
 * Tests the simulator's command-line parser and its help text. Each case feeds an argument list to
 * parseOptions and checks either the help flag it returns or the error message it fails with. A
 * second test checks that every option the parser accepts also has a line in the help output, and
 * that the help lists each fault kind.
 */
#include "sim/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SimOptions, HelpWinsOverWhatFollowsIt) {
  struct Case {
    std::vector<std::string> args;
    bool help;
    std::string error;  // non-empty: parsing fails with this
  };
  // Parsing reads left to right. Once help is set, a later unknown word is ignored, but an unknown
  // word before help still fails. --token takes the next word as its value, so --help there never
  // sets help.
  for (const Case& c : std::vector<Case>{
           {{"--help"}, true, ""},
           {{"-h", "--bogus"}, true, ""},
           {{"--port", "0", "--help", "--time-scale", "0"}, true, ""},
           {{"--bogus", "--help"}, false, "unknown option: --bogus"},
           // A value is the next word, whatever it looks like.
           {{"--token", "--help"}, false, ""},
           {{"--help=yes"}, false, "unknown option: --help=yes"},
       }) {
    std::string name;
    // The arguments are joined with spaces only to label a failing case.
    for (const auto& a : c.args) name += a + " ";
    auto options = sim::parseOptions(c.args);
    if (!c.error.empty()) {
      ASSERT_FALSE(options) << name;
      EXPECT_EQ(options.error().message, c.error) << name;
      continue;
    }
    ASSERT_TRUE(options) << name << options.error().message;
    EXPECT_EQ(options->help, c.help) << name;
  }
}

TEST(SimOptions, HelpNamesEveryOptionThatParses) {
  const std::string help = sim::help();
  EXPECT_TRUE(help.starts_with(sim::usage()));
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--listen", "::1"},
           {"--port", "0"},
           {"--time-scale", "2.5"},
           {"--token", "t"},
           {"--seed-deployments", "3"},
           {"--auto-approve", "0"},
           {"--login-interval", "-1"},
           {"--no-email"},
           {"--fault", "latency=5"},
       }) {
    EXPECT_TRUE(sim::parseOptions(args)) << args[0];
    // Each option must start an indented help line and be followed by a space, so a mention inside
    // other text does not count.
    EXPECT_NE(help.find("\n  " + args[0] + " "), std::string::npos) << args[0];
  }
  // Fault kinds are values given to --fault rather than options, so they are only searched for as
  // substrings.
  for (const char* fault : {"latency=MS", "status=CODE", "malformed-json", "html-error", "stall=STAGE", "fail=STAGE",
                            "expire-tokens-after=N", "redirect=URL"}) {
    EXPECT_NE(help.find(fault), std::string::npos) << fault;
  }
}

}  // namespace
