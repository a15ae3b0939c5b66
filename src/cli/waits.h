#pragma once
/// Waiting for a deployment's long-running operation from the client's side.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "api/client.h"
#include "api/completion.h"
#include "cli/context.h"
#include "core/error.h"
#include "core/stop.h"

namespace cli {

/// A completion test: an error when the operation failed, true when it has
/// finished well, false while it goes on.
using CompletionTest = std::function<core::Result<bool>(const api::Deployment&)>;

/// How a wait ended.
enum class WaitEnd {
  complete,       // the completion test says done
  failed,         // the completion test reports the operation failed
  timedOut,       // the deadline passed first; the operation may still be under way
  requestFailed,  // a request to the service failed (a poll, or the start of the operation)
  stopped,        // the stop signal was raised; nothing more was sent
};

/// The last record seen, and how the wait ended (ok on success).
struct WaitResult {
  api::Deployment deployment;
  core::Status status;
  WaitEnd end = WaitEnd::complete;
};

/// What a wait reports once per cycle, before it sleeps: the stale-worker
/// notice when it resumes a stalled operation, then the stage of the record
/// it holds. Every poll is reported; deciding what to show is the caller's.
struct Progress {
  enum class Kind { stage, staleWorker };
  Kind kind = Kind::stage;
  std::string deploymentId;
  /// The stage text (deploymentStage) for Kind::stage; empty otherwise.
  std::string stage;
  /// Time since the wait began, on the context's clock.
  std::chrono::nanoseconds elapsed{};

  /// The line as zqv writes it: "<id>: <stage>", or "<id>: stale worker
  /// detected; safely resuming the existing operation". Service text, to be
  /// shown through Output::line.
  std::string line() const;
};

/// What the caller of a wait may hand it: a progress callback (called on the
/// wait's own thread) and a stop signal that another thread may raise. A
/// raised signal wakes the wait's sleep at once, and the wait then sends no
/// further request and returns WaitEnd::stopped. Both are optional; the
/// wait keeps no other state, so several may run at once on different
/// threads, each with its own hooks.
struct WaitHooks {
  std::function<void(const Progress&)> progress;
  const core::StopToken* stop = nullptr;
  /// False for a wait that must only read: a stalled provisioning worker is
  /// then reported and waited on, never resumed.
  bool resumeStaleWorker = true;
};

/// The wait loop: polls `deployment` every five seconds with the conditional
/// read until `done` decides or `timeout` has passed. It reads only the
/// context's clock and sleeper; everything it reports goes through `hooks`.
WaitResult waitForDeployment(const Context& ctx, const api::Client& client, api::Deployment deployment,
                             std::chrono::nanoseconds timeout, const CompletionTest& done, const WaitHooks& hooks);
WaitResult waitForRuntime(const Context& ctx, const api::Client& client, api::Deployment deployment,
                          std::chrono::nanoseconds timeout, const WaitHooks& hooks);
WaitResult waitForAttach(const Context& ctx, const api::Client& client, api::Deployment deployment,
                         std::chrono::nanoseconds timeout, const WaitHooks& hooks);
WaitResult waitForStopped(const Context& ctx, const api::Client& client, api::Deployment deployment,
                          std::chrono::nanoseconds timeout, const WaitHooks& hooks);

/// zqv's progress output: the stale-worker notice always, a stage line when
/// the stage changes and again every 30 seconds while it does not, each on
/// ctx.err as one line (made safe where ctx.err is a terminal).
WaitHooks progressLines(Context& ctx);

/// The waits as zqv's commands run them: progressLines, and from the first
/// cycle that really waits until the wait returns, Ctrl-C (or SIGTERM,
/// SIGHUP) ends the process with the line that says how to continue.
WaitResult waitForRuntime(Context& ctx, const api::Client& client, api::Deployment deployment,
                          std::chrono::nanoseconds timeout);
WaitResult waitForAttach(Context& ctx, const api::Client& client, api::Deployment deployment,
                         std::chrono::nanoseconds timeout);
WaitResult waitForStopped(Context& ctx, const api::Client& client, api::Deployment deployment,
                          std::chrono::nanoseconds timeout);

// The three completion tests, shared with the interactive view.
using api::attachVerified;
using api::runtimeReady;
using api::stopped;

/// The error of a wait whose time ran out: "OPERATION_TIMEOUT: deployment
/// <id> remains active; continue with `zqv operations wait <id>`".
core::Error waitTimeoutError(std::string_view id);

/// The stage text of a progress line.
std::string deploymentStage(const api::Deployment& d);
/// True when the provisioning worker is judged stale at wall-clock time `now`.
bool staleProvisioningJob(const api::Deployment& d, std::chrono::system_clock::time_point now);
/// RFC 3339 time stamp with optional fractional seconds and "Z" or a numeric offset.
core::Result<std::chrono::system_clock::time_point> parseRFC3339(std::string_view text);

}  // namespace cli
