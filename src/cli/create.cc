// deployments create and the deploy pipeline: checks, quota preflight,
// preview, create, then readiness, attach verification, clean-up and receipt.
#include "cli/create.h"

#include <utility>

#include "cli/console.h"
#include "cli/interrupt.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "core/text.h"
#include "ops/billing.h"
#include "ops/changes.h"
#include "ops/receipt.h"
#include "ops/waits.h"

namespace cli {

core::Result<api::CreateDeploymentRequest> readCreateOptions(const std::vector<std::string>& args) {
  api::CreateDeploymentRequest request;
  for (std::size_t i = 0; i < args.size(); i += 2) {
    const std::string& word = args[i];
    const bool hasValue = i + 1 < args.size();
    if (word == "--name") {
      if (!hasValue) return core::fail("--name requires a value");
      request.Name = args[i + 1];
    } else if (word == "--core") {
      if (!hasValue) return core::fail("--core requires fivegc or free5gc");
      request.CoreImplementation = args[i + 1];
    } else if (word == "--radio-source") {
      if (!hasValue) return core::fail("--radio-source requires a CIDR or auto");
      // "auto" leaves the field as it is, so an earlier CIDR survives.
      if (args[i + 1] != "auto") request.RadioSourceCIDR = args[i + 1];
    } else {
      return core::fail("unknown deployment create option: " + word);
    }
  }
  return request;
}

void printDeploymentPreview(Output& err, const api::CreateDeploymentRequest& request) {
  // Both values are the user's own words (--core, --radio-source).
  err << "Deployment preview: managed AWS " << Verbatim{ops::kManagedRegion} << ", " << Verbatim{ops::kInstanceType}
      << ", " << Verbatim{ops::kRootVolume} << ", core " << Verbatim{request.CoreImplementation} << ", radio source "
      << Verbatim{firstNonEmpty({request.RadioSourceCIDR, "auto-detected /32"})} << ", auto-stop after "
      << ops::kInactivityAutoStopMinutes
      << " minutes of inactivity. Attach verification is separate unless --verify is set.\n";
  err.flush();
}

namespace {

/// `error` with `tail` after it, the error kept as the cause.
core::Error followedBy(core::Error error, std::string_view tail) {
  std::string text = error.message;
  text += "; ";
  text += tail;
  return core::Error(std::move(text), std::move(error));
}

/// The operation error of a pipeline whose clean-up went through, as the
/// run's last line: what the clean-up did when it did something, else how
/// to go on with the core or be rid of it.
core::Error pipelineError(const ops::WaitResult& waited, const ops::CleanupRecord& cleanup) {
  const std::string& id = waited.deployment.ID;
  const core::Error& error = waited.status.error();
  if (cleanup.mode == "keep") {
    if (waited.end != ops::WaitEnd::timedOut) return followedBy(error, ops::followUpHint(id));
    // The time-out already says how to continue.
    const std::string word = core::shellWord(id);
    return followedBy(error, "stop it with `zqv deployments stop " + word +
                                 " --yes` or destroy it with `zqv deployments destroy " + word + " --yes`");
  }
  const std::string done = "cleanup " + cleanup.mode + " completed";
  if (waited.end != ops::WaitEnd::timedOut) return followedBy(error, done);
  // No longer "remains active": the clean-up has stopped or destroyed it.
  return core::Error("OPERATION_TIMEOUT: deployment " + id + " was still under way when the time ran out; " + done);
}

}  // namespace

core::Status createDeploymentCommand(Context& ctx, const api::Client& client, const options& opts,
                                     const std::vector<std::string>& args) {
  const api::CreateDeploymentRequest request = ZQV_TRY(readCreateOptions(args));
  ZQV_TRY(ops::checkCreateRequest(request, opts.yes));
  // The preflight's read is bounded by --timeout as the waits are.
  ZQV_TRY(ops::preflightDeploymentLimit(client, commandCall(ctx, opts.timeout)));
  printDeploymentPreview(ctx.err, request);

  // From the moment the create is sent the run may leave a billable core
  // behind: every way it ends names the core and how to find it again, a
  // signal (Ctrl-C, SIGTERM, SIGHUP) included.
  InterruptNotice notice(createNotice(ctx.err.line(quote(request.Name)).text));
  api::CreateReply created = client.CreateDeployment(request);
  if (!created.result) {
    if (created.refused) return core::fail(std::move(created.result.error()));
    return core::fail(followedBy(std::move(created.result.error()), ops::unconfirmedCreateHint(request.Name)));
  }
  const std::string id = created.result->deployment.ID;
  notice.update(deploymentNotice(ctx.err.line(core::shellWord(id)).text));
  if (!opts.wait) {
    auto printed = printDeploymentReceipt(ctx, client, created.result->deployment);
    if (!printed) return core::fail(followedBy(std::move(printed.error()), ops::followUpHint(id)));
    return core::ok();
  }

  // Each stage of the pipeline has --timeout of its own, its reads included.
  const ops::WaitHooks hooks = progressLines(ctx);
  ops::WaitResult waited =
      ops::waitForRuntime(client, std::move(created.result->deployment), commandCall(ctx, opts.timeout), hooks);
  if (waited.status && opts.verifyAttach && !waited.deployment.AttachVerified) {
    waited = ops::runAttachVerification(client, std::move(waited.deployment), commandCall(ctx, opts.timeout), hooks);
  }
  std::optional<core::Error> operationErr;
  if (!waited.status) operationErr = waited.status.error();

  ops::CleanupResult cleaned =
      ops::cleanUpDeployment(client, waited.deployment, opts.cleanup, commandCall(ctx, opts.timeout), hooks);
  if (!cleaned.status) {
    core::Error failed = ops::cleanupError(operationErr, opts.cleanup, std::move(cleaned.status.error()));
    return core::fail(followedBy(std::move(failed), ops::followUpHint(id)));
  }
  const std::string cleanupDone = "cleanup " + opts.cleanup + " completed for deployment " + id;
  if (opts.cleanup != "keep") notice.update(interruptedNotice(ctx.err.line(cleanupDone).text));

  if (auto printed = printDeploymentReceipt(ctx, client, cleaned.deployment, cleaned.record); !printed) {
    return core::fail(
        followedBy(std::move(printed.error()), opts.cleanup == "keep" ? ops::followUpHint(id) : cleanupDone));
  }
  if (operationErr) return core::fail(pipelineError(waited, cleaned.record));
  return core::ok();
}

}  // namespace cli
