/*
 * Turns a POST /_sim/faults body into a FaultRule, checking each key's type and range. Keys are
 * checked in body order, so the first bad key decides the error. FaultRules::take then serves the
 * rules in the order they were added. The first rule whose method and path prefix match a request
 * wins, and it loses one turn each time it is taken.
 */
#include "sim/fault_rules.h"

#include "core/json.h"
#include "sim/record.h"

namespace sim {

core::Result<FaultRule> parseFaultRule(std::string_view body) {
  auto members = ZQV_TRY(parseObjectMembers(body));
  FaultRule rule;
  for (const auto& [key, raw] : members) {
    // A non-string body is copied raw. A string body goes through the parse below so that its JSON
    // escapes are decoded.
    if (key == "body" && !raw.starts_with('"')) {
      // Any JSON value but a string is sent as its JSON text, which is
      // already known to be valid; it may run to megabytes, so it is not
      // parsed again.
      rule.body = raw;
      continue;
    }
    auto value = core::json::parse(raw);
    if (!value) return core::fail(key + " is not valid JSON");
    const std::string* text = value->string();
    const double* number = value->number();
    auto needText = [&]() -> core::Result<std::string> {
      if (text == nullptr) return core::fail(key + " must be a string");
      return *text;
    };
    auto needInteger = [&]() -> core::Result<long> {
      // Rejects fractions and negatives. For example, 2.5 becomes 2 after the cast, and 2.0 is not
      // equal to 2.5, so it fails; -1 fails the sign test; 3.0 passes.
      if (number == nullptr || *number != static_cast<double>(static_cast<long>(*number)) || *number < 0) {
        return core::fail(key + " must be a non-negative integer");
      }
      return static_cast<long>(*number);
    };
    if (key == "method") {
      rule.method = ZQV_TRY(needText());
    } else if (key == "path") {
      rule.path = ZQV_TRY(needText());
    } else if (key == "contentType") {
      rule.contentType = ZQV_TRY(needText());
    } else if (key == "redirect") {
      rule.redirect = ZQV_TRY(needText());
    } else if (key == "body") {
      rule.body = ZQV_TRY(needText());  // a string is sent as it stands
    } else if (key == "status") {
      long status = ZQV_TRY(needInteger());
      if (status < 100 || status > 599) return core::fail("status must be an HTTP status (100-599)");
      rule.status = static_cast<int>(status);
    } else if (key == "delayMs") {
      rule.delayMs = ZQV_TRY(needInteger());
    } else if (key == "times") {
      rule.times = ZQV_TRY(needInteger());
    } else {
      return core::fail("unknown fault key: " + key);
    }
  }
  return rule;
}

std::optional<FaultRule> FaultRules::take(std::string_view method, std::string_view path) {
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    if (!it->method.empty() && it->method != method) continue;
    // This is a plain string prefix test. An empty path matches everything, and "/deployments"
    // also matches "/deployments-old".
    if (!path.starts_with(it->path)) continue;
    FaultRule rule = *it;
    // The copy is taken first, so the caller sees the count from before this turn. With times 2,
    // the first take leaves 1 and the second erases the rule. With times 0 the count is never
    // decremented, so the rule stays. The return follows the erase at once, so the erased iterator
    // is never used again.
    if (it->times > 0 && --it->times == 0) rules_.erase(it);
    return rule;
  }
  return std::nullopt;
}

}  // namespace sim
