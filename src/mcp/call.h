#pragma once
/// One tool call as the tools see it, and the seam between the server (which
/// speaks the protocol, asks the user and keeps calls apart) and the tools
/// (which talk to the service).

#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json.h"
#include "core/stop.h"
#include "mcp/results.h"

namespace mcp {

struct ToolCall {
  std::string name;
  core::json::Object arguments;  // checked against the tool's input schema
  /// True when the request carried a progress token: waits may then run
  /// their full time, reporting each poll through `progress`.
  bool hasProgressToken = false;
  std::function<void(std::string_view message)> progress;
  /// Raised when the client cancels the call or input ends: waits stop at
  /// once and nothing more is sent to the service.
  const core::StopToken* cancellation = nullptr;
};

/// A change that has passed its checks: the question for the user, and the
/// work to do once they agree.
struct ChangePlan {
  std::string question;
  std::function<ToolResult()> act;
};

/// A finished answer, or a change waiting for the user's word.
using Prepared = std::variant<ToolResult, ChangePlan>;

struct ToolRunner {
  virtual ~ToolRunner() = default;
  /// Runs the tool up to the point where it would change anything: read-only
  /// tools run whole; a change validates, reads what it needs and returns
  /// its plan, or its answer when it would fail anyway.
  virtual Prepared prepare(const ToolCall& call) = 0;
};

}  // namespace mcp
