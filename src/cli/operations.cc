#include "cli/operations.h"

#include "api/records_json.h"
#include "cli/console.h"
#include "cli/receipt.h"
#include "cli/waits.h"
#include "core/deadline.h"

namespace cli {

namespace {

/// The wait that fits whatever operation the record shows under way.
WaitResult waitForCurrentOperation(Context& ctx, const api::Client& client, const api::Deployment& d,
                                   std::chrono::nanoseconds timeout) {
  switch (api::currentOperation(d)) {
    case api::CurrentOperation::Stop: return waitForStopped(ctx, client, d, timeout);
    case api::CurrentOperation::Attach: return waitForAttach(ctx, client, d, timeout);
    case api::CurrentOperation::Runtime: break;
  }
  return waitForRuntime(ctx, client, d, timeout);
}

}  // namespace

core::Status operationsCommand(Context& ctx, const api::Client& client, const options& opts) {
  const auto& args = opts.args;
  if (args.size() < 3 || args[1] != "wait") return core::fail("usage: zqv operations wait <deployment-id>");
  const std::string& id = args[2];

  // --timeout bounds the whole command: the first read, the wait (with what
  // is left) and the receipt's refresh (which falls back on the record held).
  const core::Deadline deadline = core::Deadline::after(ctx.clock, opts.timeout);
  const api::Client bounded = client.bounded({.clock = &ctx.clock, .deadline = deadline});
  auto detail = bounded.DeploymentResponse(id);
  if (!detail && api::isDeadlineReached(detail.error())) return core::fail(waitTimeoutError(id));
  ZQV_TRY(detail);
  const WaitResult waited = waitForCurrentOperation(ctx, bounded, detail->deployment, deadline.left(ctx.clock));
  ZQV_TRY(waited.status);
  return printDeploymentReceipt(ctx, bounded, waited.deployment);
}

core::Status attachCommand(Context& ctx, const api::Client& client, const options& opts) {
  const auto& args = opts.args;
  if (args.size() < 3 || args[1] != "run") return core::fail("usage: zqv attach run <deployment-id>");
  const std::string& id = args[2];

  if (!opts.yes && !confirm(ctx, "Running attach test starts hosted UERANSIM validation.")) return core::ok();

  return printJSON(ctx.out, ZQV_TRY(client.RunAttachTestResponse(id)));
}

}  // namespace cli
