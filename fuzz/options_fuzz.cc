// Fuzzes the option scan with the input split into words at NUL bytes and
// line feeds.
//
// Invariants: the fields hold only values the scan can produce; no option
// name reaches the command words; the command words come from the input in
// order; writing the record back out as a command line and scanning that
// again gives the same record.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "cli/options.h"

namespace {

// Every option name the scan knows; none may survive into the command words.
constexpr std::array<std::string_view, 9> kOptionNames = {
    "--json", "--yes", "--wait", "--verify", "--verify-attach", "--agent", "--api-url", "--cleanup", "--timeout",
};

// The exact texts of the fixed errors; any other refusal must begin with the invalid --timeout
// prefix checked below.
constexpr std::array<std::string_view, 4> kFixedErrors = {
    "--api-url requires a value",
    "--cleanup requires keep, stop, or destroy",
    "--cleanup must be keep, stop, or destroy",
    "--timeout requires a duration such as 30m",
};

// Every NUL or line feed ends a word, so adjacent separators give an empty word; "a\n\nb" gives
// "a", "", "b", and empty input gives one empty word.
std::vector<std::string> splitWords(std::string_view input) {
  std::vector<std::string> words;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= input.size(); ++i) {
    if (i == input.size() || input[i] == '\0' || input[i] == '\n') {
      words.emplace_back(input.substr(start, i - start));
      start = i + 1;
    }
  }
  return words;
}

// A greedy match that advances through part on each equal word of whole; part {"b","c"} in whole
// {"a","b","x","c"} matches both and returns true.
bool isSubsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  std::size_t at = 0;
  for (const std::string& word : whole) {
    if (at < part.size() && part[at] == word) ++at;
  }
  return at == part.size();
}

/// A command line that scans to `o`.
std::vector<std::string> commandLine(const cli::options& o) {
  // The command words come first and the options after them, each written explicitly so the rescan
  // cannot fall back on defaults.
  std::vector<std::string> words = o.args;
  if (o.json) words.emplace_back("--json");
  if (o.yes) words.emplace_back("--yes");
  if (o.wait) words.emplace_back("--wait");
  // Only --verify-attach is written, not --wait; the check below guarantees that wait is set
  // whenever verifyAttach is.
  if (o.verifyAttach) words.emplace_back("--verify-attach");
  words.emplace_back("--timeout");
  // The time-out is written as an exact nanosecond count, such as "90000000000ns", so it rescans
  // to the same duration.
  words.push_back(std::to_string(o.timeout.count()) + "ns");
  words.emplace_back("--cleanup");
  words.push_back(o.cleanup);
  words.emplace_back("--api-url");
  words.push_back(o.apiURL);
  return words;
}

// This compares every field that commandLine writes and nothing else.
bool sameOptions(const cli::options& a, const cli::options& b) {
  return a.json == b.json && a.yes == b.yes && a.wait == b.wait && a.verifyAttach == b.verifyAttach &&
         a.timeout == b.timeout && a.cleanup == b.cleanup && a.apiURL == b.apiURL && a.args == b.args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> words = splitWords(std::string_view(reinterpret_cast<const char*>(data), size));
  auto parsed = cli::parseOptions(words);
  if (!parsed) {
    const std::string& message = parsed.error().message;
    // An error is known if it is one of the fixed texts or begins with the invalid --timeout
    // prefix, which goes on to quote the bad value.
    const bool known = std::find(kFixedErrors.begin(), kFixedErrors.end(), message) != kFixedErrors.end() ||
                       message.starts_with("invalid --timeout \"");
    fuzz::check(known, "an option error is one of the documented texts", message);
    return 0;
  }

  const cli::options& o = *parsed;
  // On success, each field must hold a value the scan can produce.
  fuzz::check(o.timeout.count() > 0, "the time-out is positive");
  fuzz::check(o.cleanup == "keep" || o.cleanup == "stop" || o.cleanup == "destroy", "cleanup is a known mode",
              o.cleanup);
  fuzz::check(!o.verifyAttach || o.wait, "verifying the attach implies waiting");
  // The scan can only drop words, never add them.
  fuzz::check(o.args.size() <= words.size(), "no more command words than words");
  for (const std::string& arg : o.args) {
    fuzz::check(std::find(kOptionNames.begin(), kOptionNames.end(), arg) == kOptionNames.end(),
                "no option name among the command words", arg);
  }
  fuzz::check(isSubsequence(o.args, words), "the command words keep their order");

  // The record is written back out and scanned again, and it must scan to the same options.
  auto again = cli::parseOptions(commandLine(o));
  fuzz::check(again.has_value(), "the written-back command line scans");
  fuzz::check(sameOptions(*again, o), "the written-back command line gives the same options");
  return 0;
}
