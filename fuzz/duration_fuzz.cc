// Fuzzes the duration reader behind --timeout.
//
// Invariants: a parsed duration written back as a count of nanoseconds reads
// as the same value; a sign only negates; two unsigned durations written one
// after the other add up (segments are summed).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "cli/options.h"

namespace {

std::string asNanoseconds(std::chrono::nanoseconds d) { return std::to_string(d.count()) + "ns"; }

bool hasSign(std::string_view s) { return !s.empty() && (s.front() == '-' || s.front() == '+'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = cli::parseDuration(text);
  if (parsed) {
    const std::string again = asNanoseconds(*parsed);
    auto reparsed = cli::parseDuration(again);
    fuzz::check(reparsed && *reparsed == *parsed, "a duration reads back from its own text", again);
  } else {
    fuzz::check(!parsed.error().message.empty(), "a refused duration has a message");
  }

  if (!hasSign(text)) {
    auto negative = cli::parseDuration("-" + std::string(text));
    auto positive = cli::parseDuration("+" + std::string(text));
    fuzz::check(positive.has_value() == parsed.has_value(), "\"+\" does not change whether a duration is valid");
    // The one magnitude valid only with "-": 2^63 ns, the most negative count.
    const bool onlyNegative = !parsed && negative && *negative == std::chrono::nanoseconds::min();
    fuzz::check(negative.has_value() == parsed.has_value() || onlyNegative,
                "\"-\" does not change whether a duration is valid, but for the most negative count");
    if (parsed) {
      fuzz::check(*negative == -*parsed, "\"-\" negates");
      fuzz::check(*positive == *parsed, "\"+\" changes nothing");
    }
  }

  // Every split of a short unsigned input into two valid durations (other than
  // the lone "0", which is not a segment) must add up to the whole.
  if (size <= 48 && !hasSign(text)) {
    for (std::size_t cut = 1; cut < size; ++cut) {
      const std::string_view head = text.substr(0, cut);
      const std::string_view tail = text.substr(cut);
      if (head == "0" || tail == "0" || hasSign(tail)) continue;
      auto a = cli::parseDuration(head);
      auto b = cli::parseDuration(tail);
      if (!a || !b) continue;
      const auto limit = std::chrono::nanoseconds::max();
      if (*a > limit - *b) {
        fuzz::check(!parsed, "a sum beyond the range is refused", std::string(text));
        continue;
      }
      fuzz::check(parsed && *parsed == *a + *b, "segments add up", std::string(text));
    }
  }
  return 0;
}
