/*
 * Turns the command-line words into an options record and reads the durations that --timeout
 * takes. parseOptions walks the words once: flags set booleans, value options consume the
 * following word, and every other word is kept in order as a positional argument. parseDuration
 * reads an optional sign, then one or more number-and-unit pairs, and sums them in unsigned
 * nanoseconds checked against the int64 range before the sign is applied.
 */
#include "cli/options.h"

#include <cstdint>
#include <limits>

#include "core/unicode.h"

namespace cli {

const std::string_view kUsage =
    "zqv terminal\n"
    "\n"
    "Usage:\n"
    "  zqv\n"
    "  zqv auth login [--api-url <url>]\n"
    "  zqv auth status\n"
    "  zqv auth whoami\n"
    "  zqv auth logout\n"
    "  zqv deployments\n"
    "  zqv deployments create --name <name> [--radio-source <cidr|auto>] [--core <fivegc|free5gc>] [--wait] "
    "[--verify-attach] --yes\n"
    "  zqv deployments show <id>\n"
    "  zqv deployments logs <id>\n"
    "  zqv deployments events <id>\n"
    "  zqv deployments stop <id> [--yes]\n"
    "  zqv deployments destroy <id> [--yes]\n"
    "  zqv deployments resume <id> [--yes]\n"
    "  zqv operations wait <deployment-id>\n"
    "  zqv attach run <id> [--yes]\n"
    "  zqv deploy --name <name> [--agent] [--radio-source <cidr|auto>] [--core <fivegc|free5gc>] [--verify] "
    "[--cleanup <keep|stop|destroy>] --yes\n"
    "\n"
    "Options:\n"
    "  --json          Print JSON output.\n"
    "  --yes           Confirm mutating deployment actions.\n"
    "  --wait          Wait for hosted-core readiness.\n"
    "  --verify        Wait for readiness, then run and verify hosted attach.\n"
    "  --agent         Use JSON, auto-confirm, wait, and hosted attach verification defaults.\n"
    "  --timeout DURATION\n"
    "                  Stop waiting after this duration (default 30m).\n"
    "  --cleanup MODE  Keep, stop, or destroy the core after verification (default keep).\n"
    "  --api-url URL   Override the zqv API URL.\n";

namespace {

/// Nanoseconds per unit, or 0 when `text` does not start with a unit; sets `length`.
std::uint64_t unitAt(std::string_view text, std::size_t& length) {
  // The first entry whose name prefixes the text wins, so the table's order decides between units
  // that share a first letter.
  struct Unit { std::string_view name; std::uint64_t ns; };
  // Longer names first so "ms" is not read as "m".
  static constexpr Unit units[] = {
      {"ns", 1},
      {"us", 1'000},
      {"\xC2\xB5s", 1'000},  // micro sign
      {"\xCE\xBCs", 1'000},  // Greek small letter mu
      {"ms", 1'000'000},
      {"s", 1'000'000'000},
      {"m", 60'000'000'000},
      {"h", 3'600'000'000'000},
  };
  for (const Unit& u : units) {
    if (text.starts_with(u.name)) {
      length = u.name.size();
      return u.ns;
    }
  }
  // No unit: `length` is left as it was and the caller rejects the duration.
  return 0;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }


}  // namespace

core::Result<std::chrono::nanoseconds> parseDuration(std::string_view text) {
  auto invalid = [&] { return core::fail("invalid duration " + quote(text)); };
  std::string_view s = text;
  bool negative = false;
  // A sign applies to the whole sum, so "-1h30m" is minus ninety minutes.
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // A bare zero, signed or not, is the only number accepted without a unit; "0s" takes the general
  // path.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return invalid();

  // A negative duration reaches one nanosecond further than a positive one.
  const std::uint64_t kLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
  std::uint64_t total = 0;
  while (!s.empty()) {
    // The number: integer digits, optional point, fraction digits; one digit at least.
    std::uint64_t whole = 0;
    bool overflow = false;
    std::size_t i = 0;
    std::size_t digits = 0;
    while (i < s.size() && isDigit(s[i])) {
      // This only sets a flag: the remaining digits are still read, a wrapped `whole` is never
      // used, and the duration fails below. The test is whole*10+digit > kLimit, rearranged so
      // that nothing overflows.
      if (whole > (kLimit - static_cast<std::uint64_t>(s[i] - '0')) / 10) overflow = true;
      whole = whole * 10 + static_cast<std::uint64_t>(s[i] - '0');
      ++i;
      ++digits;
    }
    std::uint64_t fraction = 0;
    std::uint64_t scale = 1;
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && isDigit(s[i])) {
        // Digits beyond what a uint64 can scale carry no weight at nanosecond resolution.
        if (scale < 1'000'000'000'000'000'000ULL) {
          fraction = fraction * 10 + static_cast<std::uint64_t>(s[i] - '0');
          scale *= 10;
        }
        ++i;
        ++digits;
      }
    }
    // Rejects a unit with no number ("s", ".s"), while ".5s" and "5.s" pass with one digit each.
    if (digits == 0 || overflow) return invalid();
    std::size_t unitLength = 0;
    std::uint64_t unit = unitAt(s.substr(i), unitLength);
    if (unit == 0) return invalid();
    // Drops the number and its unit, so the next pass starts at the following pair, such as the
    // "30m" of "1h30m".
    s.remove_prefix(i + unitLength);

    // whole*unit must stay within the limit: int64 nanoseconds hold about 2562047.8 hours, so
    // "2562048h" fails here.
    if (whole > kLimit / unit) return invalid();
    std::uint64_t value = whole * unit;
    if (fraction > 0) {
      // fraction/scale of a unit, without overflowing: unit <= 3.6e12, scale <= 1e18.
      long double part = static_cast<long double>(fraction) * static_cast<long double>(unit) /
                         static_cast<long double>(scale);
      // Truncates toward zero, so fractions of a nanosecond are dropped: "1.5h" gives 3.6e12 +
      // 5*3.6e12/10 = 5.4e12 ns, and "1.5ns" gives 1 ns.
      value += static_cast<std::uint64_t>(part);
      if (value > kLimit) return invalid();
    }
    // Both terms are at most kLimit, below 2^64, so the sum cannot wrap before the check.
    total += value;
    if (total > kLimit) return invalid();
  }
  // The unsigned negation wraps, and the conversion to int64, which is modular in C++20, gives the
  // negative value; a total of 2^63 becomes the int64 minimum.
  if (negative) return std::chrono::nanoseconds(static_cast<std::int64_t>(0 - total));
  return std::chrono::nanoseconds(static_cast<std::int64_t>(total));
}


// Options may appear anywhere among the words, and a later one overrides an earlier one; --verify
// also turns on --wait, and --agent turns on the JSON, confirm, wait and verify flags.
core::Result<options> parseOptions(const std::vector<std::string>& args) {
  options opts;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--json") {
      opts.json = true;
    } else if (word == "--yes") {
      opts.yes = true;
    } else if (word == "--wait") {
      opts.wait = true;
    } else if (word == "--verify" || word == "--verify-attach") {
      opts.wait = true;
      opts.verifyAttach = true;
    } else if (word == "--agent") {
      opts.json = opts.yes = opts.wait = opts.verifyAttach = true;
    } else if (word == "--api-url") {
      if (i + 1 >= args.size()) return core::fail("--api-url requires a value");
      // The next word is taken whatever it is, even one that starts with "--".
      opts.apiURL = args[++i];
    } else if (word == "--cleanup") {
      if (i + 1 >= args.size()) return core::fail("--cleanup requires keep, stop, or destroy");
      const std::string& value = args[++i];
      if (value != "keep" && value != "stop" && value != "destroy") {
        return core::fail("--cleanup must be keep, stop, or destroy");
      }
      opts.cleanup = value;
    } else if (word == "--timeout") {
      if (i + 1 >= args.size()) return core::fail("--timeout requires a duration such as 30m");
      const std::string& value = args[++i];
      auto duration = parseDuration(value);
      // parseDuration allows zero and negative values; a timeout must be positive.
      if (!duration || duration->count() <= 0) return core::fail("invalid --timeout " + quote(value));
      opts.timeout = *duration;
    } else {
      // Unknown flags are not rejected here; they join the positional words, whose first word is
      // the command name.
      opts.args.push_back(word);
    }
  }
  return opts;
}

}  // namespace cli
