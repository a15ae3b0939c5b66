// deployments create and the deploy pipeline: checks, quota preflight,
// preview, create, then readiness, attach verification, clean-up and receipt.
#include "cli/create.h"

#include <utility>

#include "cli/console.h"
#include "cli/interrupt.h"
#include "cli/options.h"
#include "cli/receipt.h"
#include "cli/waits.h"
#include "core/text.h"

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

core::Status checkCreateRequest(const api::CreateDeploymentRequest& request, bool yes) {
  if (core::isBlank(request.Name)) return core::fail("deployment name is required; use --name");
  if (request.CoreImplementation != "fivegc" && request.CoreImplementation != "free5gc") {
    return core::fail("--core must be fivegc or free5gc");
  }
  if (!yes) return core::fail("creating a managed core starts billable infrastructure; rerun with --yes");
  return core::ok();
}

bool isActiveManagedCore(const api::Deployment& d) {
  if (d.Provider != "aws-cli" || !d.ProviderJob || d.ProviderJob->Stage == "stopped") return false;
  const std::string& status = d.ProviderJob->Status;
  return status == "queued" || status == "running" || d.State == "provider_infrastructure_ready" ||
         d.State == "attach_verified";
}

core::Status deploymentLimitError(const std::vector<api::Deployment>& deployments) {
  const api::Deployment* candidate = nullptr;
  int active = 0;
  for (const api::Deployment& d : deployments) {
    if (!isActiveManagedCore(d)) continue;
    ++active;
    // Strictly smaller, so the earlier of two equal time stamps stays.
    if (candidate == nullptr || d.UpdatedAt < candidate->UpdatedAt) candidate = &d;
  }
  if (active < 2) return core::ok();
  return core::fail("QUOTA_FULL: 2 active managed cores already exist; oldest candidate is " + candidate->Name +
                    " (" + candidate->ID + ", updated " + candidate->UpdatedAt +
                    "). Stop it with `zqv deployments stop " + core::shellWord(candidate->ID) + " --yes`, then retry");
}

core::Status preflightDeploymentLimit(const api::Client& client) {
  auto deployments = client.ListDeployments();
  if (!deployments) return core::fail(core::wrap("deployment preflight failed: ", deployments.error()));
  return deploymentLimitError(*deployments);
}

void printDeploymentPreview(Output& err, const api::CreateDeploymentRequest& request) {
  // Both values are the user's own words (--core, --radio-source).
  err << "Deployment preview: managed AWS us-east-1, t3.small, 30 GiB gp3, core "
      << Verbatim{request.CoreImplementation} << ", radio source "
      << Verbatim{firstNonEmpty({request.RadioSourceCIDR, "auto-detected /32"})}
      << ", auto-stop after 60 minutes of inactivity. Attach verification is separate unless --verify is set.\n";
  err.flush();
}

core::Error cleanupError(const std::optional<core::Error>& operationErr, std::string_view mode, core::Error err) {
  std::string prefix;
  if (operationErr) prefix = operationErr->message + "; ";
  prefix += "cleanup ";
  prefix += mode;
  prefix += " failed: ";
  return core::wrap(prefix, std::move(err));
}

core::Result<api::Deployment> requestStop(const api::Client& client, const std::string& id) {
  auto stopped = client.StopResponse(id);
  if (stopped) return stopped->deployment;
  // The service refuses a stop that is already done or under way; that is
  // as good as an accepted one.
  auto current = client.Deployment(id);
  if (!current) return core::fail(std::move(stopped.error()));
  const bool isStopped = current->ServiceStatus == "stopped";
  const bool isStopping = current->ProviderJob && current->ProviderJob->Stage == "stopping_aws_instance";
  if (!isStopped && !isStopping) return core::fail(std::move(stopped.error()));
  return std::move(*current);
}

WaitResult runAttachVerification(const Context& ctx, const api::Client& client, api::Deployment ready,
                                 std::chrono::nanoseconds timeout, const WaitHooks& hooks) {
  auto started = client.RunAttachTestResponse(ready.ID);
  if (!started) {
    core::Error error =
        core::wrap("deployment " + ready.ID + " is ready, but attach test could not start: ", started.error());
    return {std::move(ready), core::fail(std::move(error)), WaitEnd::requestFailed};
  }
  return waitForAttach(ctx, client, std::move(started->deployment), timeout, hooks);
}

CleanupResult cleanUpDeployment(const Context& ctx, const api::Client& client, api::Deployment deployment,
                                std::string_view mode, std::chrono::nanoseconds timeout, const WaitHooks& hooks) {
  CleanupResult result{std::move(deployment), CleanupRecord{std::string(mode), mode == "keep", std::nullopt},
                       core::ok()};
  if (mode == "stop") {
    auto current = requestStop(client, result.deployment.ID);
    if (!current) {
      result.status = core::fail(std::move(current.error()));
      return result;
    }
    WaitResult stopped = waitForStopped(ctx, client, std::move(*current), timeout, hooks);
    result.deployment = std::move(stopped.deployment);
    result.status = std::move(stopped.status);
    result.record.completed = result.status.has_value();
  } else if (mode == "destroy") {
    auto destroyed = client.Destroy(result.deployment.ID);
    if (!destroyed) {
      result.status = core::fail(std::move(destroyed.error()));
      return result;
    }
    result.record.completed = true;
    result.record.deletedAt = destroyed->DeletedAt;
  }
  return result;
}

std::string followUpHint(std::string_view id) {
  const std::string word = core::shellWord(id);
  return "deployment " + std::string(id) + " may still be running; continue with `zqv operations wait " + word +
         "`, stop it with `zqv deployments stop " + word + " --yes` or destroy it with `zqv deployments destroy " +
         word + " --yes`";
}

std::string unconfirmedCreateHint(std::string_view name) {
  return "the service may have created deployment " + quote(name) + "; check with `zqv deployments`";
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
core::Error pipelineError(const WaitResult& waited, const CleanupRecord& cleanup) {
  const std::string& id = waited.deployment.ID;
  const core::Error& error = waited.status.error();
  if (cleanup.mode == "keep") {
    if (waited.end != WaitEnd::timedOut) return followedBy(error, followUpHint(id));
    // The time-out already says how to continue.
    const std::string word = core::shellWord(id);
    return followedBy(error, "stop it with `zqv deployments stop " + word +
                                 " --yes` or destroy it with `zqv deployments destroy " + word + " --yes`");
  }
  const std::string done = "cleanup " + cleanup.mode + " completed";
  if (waited.end != WaitEnd::timedOut) return followedBy(error, done);
  // No longer "remains active": the clean-up has stopped or destroyed it.
  return core::Error("OPERATION_TIMEOUT: deployment " + id + " was still under way when the time ran out; " + done);
}

}  // namespace

core::Status createDeploymentCommand(Context& ctx, const api::Client& client, const options& opts,
                                     const std::vector<std::string>& args) {
  const api::CreateDeploymentRequest request = ZQV_TRY(readCreateOptions(args));
  ZQV_TRY(checkCreateRequest(request, opts.yes));
  ZQV_TRY(preflightDeploymentLimit(client));
  printDeploymentPreview(ctx.err, request);

  // From the moment the create is sent the run may leave a billable core
  // behind: every way it ends names the core and how to find it again, a
  // signal (Ctrl-C, SIGTERM, SIGHUP) included.
  InterruptNotice notice(createNotice(ctx.err.line(quote(request.Name)).text));
  api::CreateReply created = client.CreateDeployment(request);
  if (!created.result) {
    if (created.refused) return core::fail(std::move(created.result.error()));
    return core::fail(followedBy(std::move(created.result.error()), unconfirmedCreateHint(request.Name)));
  }
  const std::string id = created.result->deployment.ID;
  notice.update(deploymentNotice(ctx.err.line(core::shellWord(id)).text));
  if (!opts.wait) {
    auto printed = printDeploymentReceipt(ctx, client, created.result->deployment);
    if (!printed) return core::fail(followedBy(std::move(printed.error()), followUpHint(id)));
    return core::ok();
  }

  const WaitHooks hooks = progressLines(ctx);
  WaitResult waited = waitForRuntime(ctx, client, std::move(created.result->deployment), opts.timeout, hooks);
  if (waited.status && opts.verifyAttach && !waited.deployment.AttachVerified) {
    waited = runAttachVerification(ctx, client, std::move(waited.deployment), opts.timeout, hooks);
  }
  std::optional<core::Error> operationErr;
  if (!waited.status) operationErr = waited.status.error();

  CleanupResult cleaned = cleanUpDeployment(ctx, client, waited.deployment, opts.cleanup, opts.timeout, hooks);
  if (!cleaned.status) {
    core::Error failed = cleanupError(operationErr, opts.cleanup, std::move(cleaned.status.error()));
    return core::fail(followedBy(std::move(failed), followUpHint(id)));
  }
  const std::string cleanupDone = "cleanup " + opts.cleanup + " completed for deployment " + id;
  if (opts.cleanup != "keep") notice.update(interruptedNotice(ctx.err.line(cleanupDone).text));

  if (auto printed = printDeploymentReceipt(ctx, client, cleaned.deployment, cleaned.record); !printed) {
    return core::fail(
        followedBy(std::move(printed.error()), opts.cleanup == "keep" ? followUpHint(id) : cleanupDone));
  }
  if (operationErr) return core::fail(pipelineError(waited, cleaned.record));
  return core::ok();
}

}  // namespace cli
