#include "cli/operations.h"

#include "api/records_json.h"
#include "cli/console.h"
#include "cli/progress.h"
#include "ops/call.h"
#include "ops/waits.h"

namespace cli {

core::Status operationsCommand(Context& ctx, const api::Client& client, const options& opts) {
  const auto& args = opts.args;
  if (args.size() < 3 || args[1] != "wait") return core::fail("usage: zqv operations wait <deployment-id>");
  const std::string& id = args[2];

  // --timeout bounds the whole command: the first read, the wait and its polls.
  const ops::Call call = commandCall(ctx, opts.timeout);
  auto detail = ops::forCall(client, call).DeploymentResponse(id);
  if (!detail) {
    if (ops::cutByDeadline(detail.error())) return core::fail(ops::timeoutError(id));
    return core::fail(std::move(detail.error()));
  }
  const ops::WaitResult waited = waitForCurrentOperation(ctx, client, detail->deployment, call);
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
