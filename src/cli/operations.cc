#include "cli/operations.h"

#include "api/records_json.h"
#include "cli/console.h"
#include "cli/receipt.h"
#include "cli/waits.h"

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

  const api::DeploymentDetailResponse detail = ZQV_TRY(client.DeploymentResponse(id));
  const WaitResult waited = waitForCurrentOperation(ctx, client, detail.deployment, opts.timeout);
  ZQV_TRY(waited.status);
  return printDeploymentReceipt(ctx, client, waited.deployment);
}

core::Status attachCommand(Context& ctx, const api::Client& client, const options& opts) {
  const auto& args = opts.args;
  if (args.size() < 3 || args[1] != "run") return core::fail("usage: zqv attach run <deployment-id>");
  const std::string& id = args[2];

  if (!opts.yes && !confirm(ctx, "Running attach test starts hosted UERANSIM validation.")) return core::ok();

  return printJSON(ctx.out, ZQV_TRY(client.RunAttachTestResponse(id)));
}

}  // namespace cli
