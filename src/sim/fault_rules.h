#pragma once
/// Replies injected through POST /_sim/faults: each rule answers the next
/// matching API requests in place of the service.

#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace sim {

struct FaultRule {
  std::string method;  // empty: any
  std::string path;    // prefix of the raw API path; empty: any
  std::optional<int> status;
  std::optional<std::string> body;
  std::string contentType = "application/json; charset=utf-8";
  long delayMs = 0;
  long times = 1;  // 0: forever
  std::string redirect;
};

/// Reads a rule from the JSON object of a POST /_sim/faults body.
core::Result<FaultRule> parseFaultRule(std::string_view body);

/// The rules in the order they were added. Not synchronised: the server
/// holds its lock around every call.
class FaultRules {
 public:
  void add(FaultRule rule) { rules_.push_back(std::move(rule)); }
  void clear() { rules_.clear(); }
  /// The first rule that matches the request, with one of its turns used
  /// up (a rule is dropped after its last turn); none when no rule matches.
  std::optional<FaultRule> take(std::string_view method, std::string_view path);

 private:
  std::deque<FaultRule> rules_;
};

}  // namespace sim
