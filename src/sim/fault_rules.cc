#include "sim/fault_rules.h"

#include "core/json.h"
#include "sim/record.h"

namespace sim {

core::Result<FaultRule> parseFaultRule(std::string_view body) {
  auto members = parseObjectMembers(body);
  if (!members) return std::unexpected(members.error());
  FaultRule rule;
  for (const auto& [key, raw] : *members) {
    auto value = core::json::parse(raw);
    if (!value) return core::fail(key + " is not valid JSON");
    const auto* text = std::get_if<std::string>(&value->data);
    const auto* number = std::get_if<double>(&value->data);
    auto needText = [&]() -> core::Result<std::string> {
      if (text == nullptr) return core::fail(key + " must be a string");
      return *text;
    };
    auto needInteger = [&]() -> core::Result<long> {
      if (number == nullptr || *number != static_cast<double>(static_cast<long>(*number)) || *number < 0) {
        return core::fail(key + " must be a non-negative integer");
      }
      return static_cast<long>(*number);
    };
    if (key == "method" || key == "path" || key == "contentType" || key == "redirect") {
      auto t = needText();
      if (!t) return std::unexpected(t.error());
      std::string& slot = key == "method"        ? rule.method
                          : key == "path"        ? rule.path
                          : key == "contentType" ? rule.contentType
                                                 : rule.redirect;
      slot = std::move(*t);
    } else if (key == "body") {
      // A string is sent as it stands; any other JSON value as its JSON text.
      rule.body = text != nullptr ? *text : raw;
    } else if (key == "status") {
      auto n = needInteger();
      if (!n) return std::unexpected(n.error());
      if (*n < 100 || *n > 599) return core::fail("status must be an HTTP status (100-599)");
      rule.status = static_cast<int>(*n);
    } else if (key == "delayMs" || key == "times") {
      auto n = needInteger();
      if (!n) return std::unexpected(n.error());
      (key == "delayMs" ? rule.delayMs : rule.times) = *n;
    } else {
      return core::fail("unknown fault key: " + key);
    }
  }
  return rule;
}

std::optional<FaultRule> FaultRules::take(std::string_view method, std::string_view path) {
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    if (!it->method.empty() && it->method != method) continue;
    if (!path.starts_with(it->path)) continue;
    FaultRule rule = *it;
    if (it->times > 0 && --it->times == 0) rules_.erase(it);
    return rule;
  }
  return std::nullopt;
}

}  // namespace sim
