/*
 * Tests the option layer. parseDuration reads a signed sum of number-and-unit terms into
 * nanoseconds. quote renders a string in double quotes with every non-printable character escaped.
 * parseOptions pulls known flags out of the argument list and fills in defaults; a --timeout value
 * goes through parseDuration, and a refused value is shown through quote. The help text kUsage is
 * compared byte for byte.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <chrono>

namespace cli {
namespace {

using namespace std::chrono_literals;

TEST(ParseDuration, AcceptsEveryForm) {
  struct Case { std::string_view text; std::chrono::nanoseconds want; };
  const Case cases[] = {
      {"30m", 30min},
      {"1h30m", 90min},
      {"1.5h", 90min},
      {"90s", 90s},
      {"2h45m30.5s", 2h + 45min + 30500ms},
      {".5s", 500ms},
      {"5.s", 5s},
      {"250ms", 250ms},
      {"10us", 10us},
      {"10\xC2\xB5s", 10us},  // micro sign
      {"10\xCE\xBCs", 10us},  // Greek mu
      {"7ns", 7ns},
      {"+1m", 1min},
      {"-5m", -5min},
      {"0", 0ns},
      {"-0", 0ns},
      {"+0", 0ns},
      {"0s", 0ns},
      {"1.000000001s", 1000000001ns},
      {"9223372036854775807ns", std::chrono::nanoseconds(INT64_MAX)},
      {"-9223372036854775808ns", std::chrono::nanoseconds(INT64_MIN)},
  };
  for (const Case& c : cases) {
    auto got = parseDuration(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseDuration, RefusesMalformedAndOutOfRange) {
  for (std::string_view text : {"", "00", "10", "m", "1", "1 m", " 1m", "1m ", "1M", "1H", "1d", ".s", "1..5s",
                                "--1m", "1m-", "9223372036854775808ns", "2562048h", "1e3s", "abc"}) {
    EXPECT_FALSE(parseDuration(text).has_value()) << '"' << text << '"';
  }
}

TEST(Quote, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(quote("0"), "\"0\"");
  EXPECT_EQ(quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quote("x\ny\t\x1b"), "\"x\\ny\\t\\x1b\"");
  // Valid multi-byte characters pass through as their bytes, while a byte that starts no valid
  // sequence is written as a lowercase \x escape.
  EXPECT_EQ(quote("\xC3\xA9t\xC3\xA9"), "\"\xC3\xA9t\xC3\xA9\"");
  EXPECT_EQ(quote("\xff"), "\"\\xff\"");
}

TEST(Quote, EscapesEveryCharacterThatIsNotPrintable) {
  struct Case { std::string_view name; std::string_view text; std::string_view want; };
  const Case cases[] = {
      {"ASCII space stays", "1 h", "\"1 h\""},
      {"no-break space", "1\xC2\xA0h", "\"1\\u00a0h\""},
      {"ideographic space", "\xE3\x80\x80", "\"\\u3000\""},
      {"zero-width space", "5\xE2\x80\x8Bm", "\"5\\u200bm\""},
      {"line separator", "\xE2\x80\xA8", "\"\\u2028\""},
      {"paragraph separator", "\xE2\x80\xA9", "\"\\u2029\""},
      {"byte order mark", "\xEF\xBB\xBF" "5m", "\"\\ufeff5m\""},
      {"right-to-left override", "\xE2\x80\xAE" "m5", "\"\\u202em5\""},
      {"tag character beyond the BMP", "\xF3\xA0\x80\x81", "\"\\U000e0001\""},
      {"private use", "\xEE\x80\x80", "\"\\ue000\""},
      {"unassigned", "\xCD\xB8", "\"\\u0378\""},
      {"C1 control", "\xC2\x85", "\"\\u0085\""},
      {"DEL and other C0", "\x7f\x01", "\"\\x7f\\x01\""},
      {"named escapes", "\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {"letters, marks, numbers, symbols beyond ASCII stay",
       "e\xCC\x81 \xE6\x97\xA5 \xD9\xA3 \xE2\x82\xAC \xF0\x9F\x9A\x80 \xC2\xB5s",
       "\"e\xCC\x81 \xE6\x97\xA5 \xD9\xA3 \xE2\x82\xAC \xF0\x9F\x9A\x80 \xC2\xB5s\""},
      {"invalid bytes one by one", "\xE2\x80" "x\xC0\xAF", "\"\\xe2\\x80x\\xc0\\xaf\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quote(c.text), c.want) << c.name;
}

TEST(ParseOptions, RefusedTimeoutShowsInvisibleCharacters) {
  // The refused value is quoted in the message, so an invisible character in it becomes visible.
  auto got = parseOptions({"--timeout", "30\xC2\xA0m"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "invalid --timeout \"30\\u00a0m\"");
}

TEST(ParseOptions, ScansFlagsAndValuesAnywhere) {
  auto got = parseOptions({"deploy", "--name", "edge", "--agent", "--core", "free5gc", "--yes"});
  ASSERT_TRUE(got);
  // --agent and --yes are taken out, while flags that carry values stay in args beside the command
  // words. --agent turns on json, yes, wait and verifyAttach.
  EXPECT_EQ(got->args, (std::vector<std::string>{"deploy", "--name", "edge", "--core", "free5gc"}));
  EXPECT_TRUE(got->json && got->yes && got->wait && got->verifyAttach);
  EXPECT_EQ(got->cleanup, "keep");
  // Without --cleanup or --timeout, the defaults are keep and 30 minutes.
  EXPECT_EQ(got->timeout, 30min);

  auto url = parseOptions({"--api-url", "--json"});
  ASSERT_TRUE(url);
  // --api-url takes the next word as its value even when it looks like a flag, so --json is not
  // set.
  EXPECT_EQ(url->apiURL, "--json");
  EXPECT_FALSE(url->json);

  auto repeated = parseOptions({"--timeout", "1h30m", "--cleanup", "stop", "--timeout", "1.5h", "--verify",
                                "--api-url=x", "-h"});
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->timeout, 90min);
  EXPECT_EQ(repeated->cleanup, "stop");
  // --verify alone turns on both wait and verifyAttach. Unrecognised forms such as --api-url=x and
  // -h stay in args untouched.
  EXPECT_TRUE(repeated->wait && repeated->verifyAttach);
  EXPECT_FALSE(repeated->json);
  EXPECT_EQ(repeated->args, (std::vector<std::string>{"--api-url=x", "-h"}));
}

TEST(ParseOptions, ReportsEachOptionError) {
  struct Case { std::vector<std::string> args; std::string_view error; };
  // A timeout must parse and be above zero. "0" and "-5m" parse but are refused, "10" and "00"
  // fail to parse, and all four give the same quoted message.
  const Case cases[] = {
      {{"--api-url"}, "--api-url requires a value"},
      {{"deployments", "--cleanup"}, "--cleanup requires keep, stop, or destroy"},
      {{"--cleanup", "Keep"}, "--cleanup must be keep, stop, or destroy"},
      {{"--timeout"}, "--timeout requires a duration such as 30m"},
      {{"--timeout", "0"}, "invalid --timeout \"0\""},
      {{"--timeout", "-5m"}, "invalid --timeout \"-5m\""},
      {{"--timeout", "10"}, "invalid --timeout \"10\""},
      {{"--timeout", "00"}, "invalid --timeout \"00\""},
  };
  for (const Case& c : cases) {
    auto got = parseOptions(c.args);
    ASSERT_FALSE(got.has_value()) << c.error;
    EXPECT_EQ(got.error().message, c.error);
  }
}

TEST(Usage, IsTheTextUsersSee) {
  // One usage line a command, long ones unbroken.
  constexpr std::string_view kWant = R"(zqv terminal

Usage:
  zqv
  zqv auth login [--api-url <url>]
  zqv auth status
  zqv auth whoami
  zqv auth logout
  zqv deployments
  zqv deployments create --name <name> [--radio-source <cidr|auto>] [--core <fivegc|free5gc>] [--wait] [--verify-attach] --yes
  zqv deployments show <id>
  zqv deployments logs <id>
  zqv deployments events <id>
  zqv deployments stop <id> [--yes]
  zqv deployments destroy <id> [--yes]
  zqv deployments resume <id> [--yes]
  zqv operations wait <deployment-id>
  zqv attach run <id> [--yes]
  zqv deploy --name <name> [--agent] [--radio-source <cidr|auto>] [--core <fivegc|free5gc>] [--verify] [--cleanup <keep|stop|destroy>] --yes

Options:
  --json          Print JSON output.
  --yes           Confirm mutating deployment actions.
  --wait          Wait for hosted-core readiness.
  --verify        Wait for readiness, then run and verify hosted attach.
  --agent         Use JSON, auto-confirm, wait, and hosted attach verification defaults.
  --timeout DURATION
                  Stop waiting after this duration (default 30m).
  --cleanup MODE  Keep, stop, or destroy the core after verification (default keep).
  --api-url URL   Override the zqv API URL.
)";
  // The comparison is byte for byte, so any change to the help text needs this expectation changed
  // with it.
  EXPECT_EQ(kUsage, kWant);
}

}  // namespace
}  // namespace cli
