#pragma once
/// The nine tools over the service client, zqv's configuration and token
/// store, and the command line's waits, receipt and deploy pipeline.

#include <memory>
#include <string>

#include "api/transport.h"
#include "core/clock.h"
#include "core/environment.h"
#include "mcp/call.h"
#include "mcp/tool_table.h"

namespace mcp {

/// What the tools reach of the outside world; main builds the real ones.
struct ToolServices {
  const core::Environment& env;
  const core::Clock& clock;
  /// Sleeps between polls; wakes at once when a call is cancelled.
  const core::Sleeper& sleeper;
  /// Every call's client sends through this one transport.
  std::shared_ptr<const api::Transport> transport;
  /// --api-url, overriding the configuration's base URL; empty for none.
  std::string apiURL;
  Mode mode;
};

class ServiceTools final : public ToolRunner {
 public:
  explicit ServiceTools(ToolServices services) : services_(std::move(services)) {}
  Prepared prepare(const ToolCall& call) override;

 private:
  ToolServices services_;
};

}  // namespace mcp
