/*
 * Adapts the shared deployment waits to zqv's own commands. Every wait goes through commandWait,
 * which adds the progress printing of progressLines. At the first progress report it also installs
 * an InterruptNotice naming the deployment, which is removed, restoring the earlier signal
 * handlers, when the wait returns. The overloads that take a timeout build their Call with
 * commandCall, and each wait differs only in the completion test it passes.
 */
#include "cli/progress.h"

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "cli/interrupt.h"
#include "core/text.h"

namespace cli {

namespace {

using namespace std::chrono_literals;

constexpr auto kProgressRepeat = 30s;

/// A wait of zqv's own commands: progressLines, and the interrupt notice
/// from the first cycle that really waits (a record already done leaves the
/// signal dispositions alone).
ops::WaitResult commandWait(Context& ctx, const api::Client& client, api::Deployment deployment,
                            const ops::Call& call, const ops::CompletionTest& done) {
  // Lives on this frame and is filled lazily, so a wait that finishes without reporting progress
  // never touches the signal dispositions.
  std::optional<InterruptNotice> interrupt;
  ops::WaitHooks hooks = progressLines(ctx);
  hooks.progress = [&, print = std::move(hooks.progress)](const ops::Progress& p) {
    // The id is shell-quoted and made terminal-safe for standard error now, because the handler
    // writes the stored bytes as they are.
    if (!interrupt) interrupt.emplace(interruptNotice(ctx.err.line(core::shellWord(p.deploymentId)).text));
    print(p);
  };
  return ops::waitForDeployment(client, std::move(deployment), call, done, hooks);
}

}  // namespace

ops::Call commandCall(const Context& ctx, std::chrono::nanoseconds timeout) {
  // The moment --timeout ends is not yet past it: a wait of 5s still polls
  // at 5 s, as it always has. Saturating, so the longest --timeout waits
  // "for ever" rather than wrapping.
  const auto bound = timeout < std::chrono::nanoseconds::max() ? timeout + std::chrono::nanoseconds(1) : timeout;
  return ops::Call{ctx.clock, ctx.sleeper, ops::Deadline::after(ctx.clock, bound), nullptr};
}

ops::WaitHooks progressLines(Context& ctx) {
  struct Shown {
    std::string stage;
    std::optional<std::chrono::nanoseconds> at;
  };
  // Shared so that every copy of the returned hook sees the same last-shown stage.
  auto shown = std::make_shared<Shown>();
  return {[&ctx, shown](const ops::Progress& p) {
    if (p.kind == ops::Progress::Kind::stage) {
      // A stage repeated within 30 s of its last showing is skipped: shown at 0 s, silent at 10 s,
      // shown again at 31 s. A different stage, or any other kind of report, is always printed.
      if (shown->at && p.stage == shown->stage && p.elapsed - *shown->at < kProgressRepeat) return;
      shown->stage = p.stage;
      shown->at = p.elapsed;
    }
    ctx.err << ctx.err.line(p.line()) << '\n';
    ctx.err.flush();
  }};
}

ops::WaitResult waitForRuntime(Context& ctx, const api::Client& client, api::Deployment deployment,
                               const ops::Call& call) {
  return commandWait(ctx, client, std::move(deployment), call, ops::runtimeReady);
}

ops::WaitResult waitForAttach(Context& ctx, const api::Client& client, api::Deployment deployment,
                              const ops::Call& call) {
  return commandWait(ctx, client, std::move(deployment), call, ops::attachVerified);
}

ops::WaitResult waitForStopped(Context& ctx, const api::Client& client, api::Deployment deployment,
                               const ops::Call& call) {
  return commandWait(ctx, client, std::move(deployment), call, ops::stopped);
}

ops::WaitResult waitForCurrentOperation(Context& ctx, const api::Client& client, const api::Deployment& deployment,
                                        const ops::Call& call) {
  // The completion test follows the operation that the record shows under way.
  return commandWait(ctx, client, deployment, call, ops::completionFor(api::currentOperation(deployment)));
}

// The timeout overloads differ from the Call ones only in building the Call from `timeout`.
ops::WaitResult waitForRuntime(Context& ctx, const api::Client& client, api::Deployment deployment,
                               std::chrono::nanoseconds timeout) {
  return waitForRuntime(ctx, client, std::move(deployment), commandCall(ctx, timeout));
}

ops::WaitResult waitForAttach(Context& ctx, const api::Client& client, api::Deployment deployment,
                              std::chrono::nanoseconds timeout) {
  return waitForAttach(ctx, client, std::move(deployment), commandCall(ctx, timeout));
}

ops::WaitResult waitForStopped(Context& ctx, const api::Client& client, api::Deployment deployment,
                               std::chrono::nanoseconds timeout) {
  return waitForStopped(ctx, client, std::move(deployment), commandCall(ctx, timeout));
}

}  // namespace cli
