#pragma once
/// The waits as zqv's commands run them: the operations' waits (ops/waits.h)
/// with the run's clock and sleeper, --timeout as their deadline, and their
/// progress written as lines on standard error.

#include <chrono>

#include "api/client.h"
#include "cli/context.h"
#include "ops/call.h"
#include "ops/waits.h"

namespace cli {

/// A call of the run that must end within `timeout` from now.
ops::Call commandCall(const Context& ctx, std::chrono::nanoseconds timeout);

/// zqv's progress output: the stale-worker notice always, a stage line when
/// the stage changes and again every 30 seconds while it does not, each on
/// ctx.err as one line (made safe where ctx.err is a terminal).
ops::WaitHooks progressLines(Context& ctx);

/// The waits of zqv's commands within `call`: progressLines, and from the
/// first cycle that really waits until the wait returns, Ctrl-C (or SIGTERM,
/// SIGHUP) ends the process with the line that says how to continue.
ops::WaitResult waitForRuntime(Context& ctx, const api::Client& client, api::Deployment deployment,
                               const ops::Call& call);
ops::WaitResult waitForAttach(Context& ctx, const api::Client& client, api::Deployment deployment,
                              const ops::Call& call);
ops::WaitResult waitForStopped(Context& ctx, const api::Client& client, api::Deployment deployment,
                               const ops::Call& call);
ops::WaitResult waitForCurrentOperation(Context& ctx, const api::Client& client, const api::Deployment& deployment,
                                        const ops::Call& call);

/// The same, each within `timeout` from now.
ops::WaitResult waitForRuntime(Context& ctx, const api::Client& client, api::Deployment deployment,
                               std::chrono::nanoseconds timeout);
ops::WaitResult waitForAttach(Context& ctx, const api::Client& client, api::Deployment deployment,
                              std::chrono::nanoseconds timeout);
ops::WaitResult waitForStopped(Context& ctx, const api::Client& client, api::Deployment deployment,
                               std::chrono::nanoseconds timeout);

}  // namespace cli
