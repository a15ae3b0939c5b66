#pragma once
/// Waiting for a deployment's long-running operation from the client's side.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "api/client.h"
#include "api/completion.h"
#include "core/error.h"
#include "ops/call.h"

namespace ops {

/// A completion test: an error when the operation failed, true when it has
/// finished well, false while it goes on.
using CompletionTest = std::function<core::Result<bool>(const api::Deployment&)>;

/// How a wait ended.
enum class WaitEnd {
  complete,       // the completion test says done
  failed,         // the completion test reports the operation failed
  timedOut,       // the deadline passed first; the operation may still be under way
  requestFailed,  // a request to the service failed (a poll, or the start of the operation)
  stopped,        // the call's stop signal was raised; nothing more was sent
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
  /// Time since the wait began, on the call's clock.
  std::chrono::nanoseconds elapsed{};

  /// The line as zqv writes it: "<id>: <stage>", or "<id>: stale worker
  /// detected; safely resuming the existing operation". Service text, to be
  /// shown through Output::line.
  std::string line() const;
};

/// Called with each Progress on the wait's own thread.
using ProgressFn = std::function<void(const Progress&)>;

/// What the caller of a wait may hand it besides its call: a progress
/// callback (optional), and whether the wait may resume a stalled worker.
/// The wait keeps no other state, so several may run at once on different
/// threads, each with its own call and hooks.
struct WaitHooks {
  ProgressFn progress;
  /// False for a wait that must only read: a stalled provisioning worker is
  /// then reported and waited on, never resumed.
  bool resumeStaleWorker = true;
  /// What the wait does at its call's deadline. overrunOneCycle (zqv's
  /// commands): every sleep is the whole interval, and the poll after a
  /// sleep that passed the deadline is still made, bounded by
  /// kLastPollBound, so that the time-out is judged on a fresh record.
  /// endAtDeadline (the tool server, whose answer must come within its
  /// bound): a sleep is cut to the time left and no poll follows it.
  enum class AtDeadline { overrunOneCycle, endAtDeadline };
  AtDeadline atDeadline = AtDeadline::overrunOneCycle;
};

/// The longest the poll after a sleep that passed the deadline may take.
inline constexpr std::chrono::seconds kLastPollBound{2};

/// The wait loop: polls `deployment` every five seconds with the conditional
/// read until `done` decides, the call's deadline passes (WaitEnd::timedOut)
/// or its stop is raised (WaitEnd::stopped: the sleep is woken at once and
/// nothing more is sent). It reads only the call's clock and sleeper;
/// everything it reports goes through `hooks`.
WaitResult waitForDeployment(const api::Client& client, api::Deployment deployment, const Call& call,
                             const CompletionTest& done, const WaitHooks& hooks = {});
WaitResult waitForRuntime(const api::Client& client, api::Deployment deployment, const Call& call,
                          const WaitHooks& hooks = {});
WaitResult waitForAttach(const api::Client& client, api::Deployment deployment, const Call& call,
                         const WaitHooks& hooks = {});
WaitResult waitForStopped(const api::Client& client, api::Deployment deployment, const Call& call,
                          const WaitHooks& hooks = {});

/// The completion test of `operation`.
CompletionTest completionFor(api::CurrentOperation operation);

/// The wait that fits whatever operation `d` shows under way (the stop, the
/// attach test, else the readiness), as `zqv operations wait` and zqv_wait
/// pick it.
WaitResult waitForCurrentOperation(const api::Client& client, const api::Deployment& d, const Call& call,
                                   const WaitHooks& hooks = {});

/// The time-out error of a wait for deployment `id`: "OPERATION_TIMEOUT:
/// deployment <id> remains active; continue with `zqv operations wait <id>`".
core::Error timeoutError(const std::string& id);

// The three completion tests, shared with the interactive view.
using api::attachVerified;
using api::runtimeReady;
using api::stopped;

/// The stage text of a progress line.
std::string deploymentStage(const api::Deployment& d);
/// True when the provisioning worker is judged stale at wall-clock time `now`.
bool staleProvisioningJob(const api::Deployment& d, std::chrono::system_clock::time_point now);
/// RFC 3339 time stamp with optional fractional seconds and "Z" or a numeric offset.
core::Result<std::chrono::system_clock::time_point> parseRFC3339(std::string_view text);

}  // namespace ops
