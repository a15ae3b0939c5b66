#pragma once
/// One tool call as the tools see it, and the seam between the server (which
/// speaks the protocol, asks the user and keeps calls apart) and the tools
/// (which talk to the service).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "core/json.h"
#include "mcp/results.h"

namespace mcp {

/// Set when the client cancels a call or input ends. Whatever waits on the
/// call's behalf wakes at once and sends nothing more.
class Cancellation {
 public:
  void cancel() {
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
    }
    wake_.notify_all();
  }
  bool requested() const { return cancelled_.load(); }
  /// Sleeps for `d`, or less when cancelled; true when cancelled.
  bool sleepFor(std::chrono::nanoseconds d) const {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, d, [&] { return cancelled_.load(); });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable wake_;
  std::atomic<bool> cancelled_{false};
};

struct ToolCall {
  std::string name;
  core::json::Object arguments;  // checked against the tool's input schema
  /// True when the request carried a progress token: waits may then run
  /// their full time, reporting each poll through `progress`.
  bool hasProgressToken = false;
  std::function<void(std::string_view message)> progress;
  const Cancellation* cancellation = nullptr;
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
