// The changes zqv makes to a deployment, and the rules around them.
#include "ops/changes.h"

#include <algorithm>
#include <utility>

#include "core/text.h"

namespace ops {

// The checks run in a fixed order and return the first failure, so a blank name is reported even
// when the core and the confirmation are wrong too. The missing --yes is checked last, so an
// ill-formed request is refused before the billing warning. The core must be exactly "fivegc" or
// "free5gc".
core::Status checkCreateRequest(const api::CreateDeploymentRequest& request, bool yes) {
  if (core::isBlank(request.Name)) return core::fail("deployment name is required; use --name");
  if (request.CoreImplementation != "fivegc" && request.CoreImplementation != "free5gc") {
    return core::fail("--core must be fivegc or free5gc");
  }
  if (!yes) return core::fail("creating a managed core starts billable infrastructure; rerun with --yes");
  return core::ok();
}

// A deployment counts only when its provider is "aws-cli", it has a provider job, and that job's
// stage is not "stopped". It then counts when the job is queued or running, or the state is
// infrastructure-ready or attach-verified. A deployment with no job never counts, whatever its
// state.
bool isActiveManagedCore(const api::Deployment& d) {
  if (d.Provider != "aws-cli" || !d.ProviderJob || d.ProviderJob->Stage == "stopped") return false;
  const std::string& status = d.ProviderJob->Status;
  return status == "queued" || status == "running" || d.State == "provider_infrastructure_ready" ||
         d.State == "attach_verified";
}

int activeManagedCores(const std::vector<api::Deployment>& deployments) {
  return static_cast<int>(std::ranges::count_if(deployments, isActiveManagedCore));
}

// One pass counts the active cores and keeps the one with the smallest UpdatedAt, compared as
// text.
core::Status deploymentLimitError(const std::vector<api::Deployment>& deployments) {
  const api::Deployment* candidate = nullptr;
  int active = 0;
  for (const api::Deployment& d : deployments) {
    if (!isActiveManagedCore(d)) continue;
    ++active;
    // Strictly smaller, so the earlier of two equal time stamps stays.
    if (candidate == nullptr || d.UpdatedAt < candidate->UpdatedAt) candidate = &d;
  }
  // With a limit of 2, zero or one active core is ok. Past this line at least one active core was
  // seen, so `candidate` is set.
  if (active < kActiveManagedCoreLimit) return core::ok();
  std::string message = "QUOTA_FULL: ";
  message += std::to_string(kActiveManagedCoreLimit);
  message += " active managed cores already exist; oldest candidate is " + candidate->Name + " (" + candidate->ID +
             ", updated " + candidate->UpdatedAt + "). Stop it with `zqv deployments stop " +
             core::shellWord(candidate->ID) + " --yes`, then retry";
  return core::fail(std::move(message));
}

// The list is read through forCall, so the call's deadline and stop bound it. A failed read gets
// the preflight prefix. A full quota returns the QUOTA_FULL error as it is. Otherwise the list
// goes back to the caller.
core::Result<std::vector<api::Deployment>> preflightDeploymentLimit(const api::Client& client, const Call& call) {
  auto deployments = forCall(client, call).ListDeployments();
  if (!deployments) return core::fail(core::wrap("deployment preflight failed: ", deployments.error()));
  ZQV_TRY(deploymentLimitError(*deployments));
  return std::move(*deployments);
}

// The stop and the follow-up read share one bounded client. When the follow-up read fails too, the
// caller gets the stop's error, not the read's.
core::Result<api::Deployment> requestStop(const api::Client& client, const std::string& id, const Call& call) {
  const api::Client bounded = forCall(client, call);
  auto stopped = bounded.StopResponse(id);
  if (stopped) return stopped->deployment;
  // The service refuses a stop that is already done or under way; that is
  // as good as an accepted one.
  auto current = bounded.Deployment(id);
  if (!current) return core::fail(std::move(stopped.error()));
  // A refusal is accepted only for service status "stopped" or job stage "stopping_aws_instance".
  // Any other state returns the stop's original error.
  const bool isStopped = current->ServiceStatus == "stopped";
  const bool isStopping = current->ProviderJob && current->ProviderJob->Stage == "stopping_aws_instance";
  if (!isStopped && !isStopping) return core::fail(std::move(stopped.error()));
  return std::move(*current);
}

// ZQV_TRY returns early when the stop fails, so that failure is the Result's error. A failed or
// cut-short wait comes back inside the WaitResult instead.
core::Result<WaitResult> stopAndWait(const api::Client& client, const std::string& id, const Call& call,
                                     const WaitHooks& hooks) {
  api::Deployment current = ZQV_TRY(requestStop(client, id, call));
  return waitForStopped(client, std::move(current), call, hooks);
}

// When the test cannot start, the result keeps the `ready` record, so callers still have the
// deployment to report and clean up. Otherwise the wait starts from the record the start response
// returned.
WaitResult runAttachVerification(const api::Client& client, api::Deployment ready, const Call& call,
                                 const WaitHooks& hooks) {
  auto started = forCall(client, call).RunAttachTestResponse(ready.ID);
  if (!started) {
    core::Error error =
        core::wrap("deployment " + ready.ID + " is ready, but attach test could not start: ", started.error());
    return {std::move(ready), core::fail(std::move(error)), WaitEnd::requestFailed};
  }
  return waitForAttach(client, std::move(started->deployment), call, hooks);
}

CleanupResult cleanUpDeployment(const api::Client& client, api::Deployment deployment, std::string_view mode,
                                const Call& call, const WaitHooks& hooks) {
  // `completed` starts true only for "keep". An unrecognised mode matches neither branch below and
  // returns not completed, with an ok status.
  CleanupResult result{std::move(deployment), CleanupRecord{std::string(mode), mode == "keep", std::nullopt},
                       core::ok()};
  if (mode == "stop") {
    auto stopped = stopAndWait(client, result.deployment.ID, call, hooks);
    // A failed stop leaves `deployment` as the record passed in.
    if (!stopped) {
      result.status = core::fail(std::move(stopped.error()));
      return result;
    }
    result.deployment = std::move(stopped->deployment);
    result.status = std::move(stopped->status);
    // `completed` follows the wait's status. A wait that ended badly records the clean-up as not
    // completed, yet still carries the latest record.
    result.record.completed = result.status.has_value();
  } else if (mode == "destroy") {
    auto destroyed = forCall(client, call).Destroy(result.deployment.ID);
    if (!destroyed) {
      result.status = core::fail(std::move(destroyed.error()));
      return result;
    }
    // A destroy counts as completed once the request succeeds, with no wait for the deletion.
    result.record.completed = true;
    result.record.deletedAt = destroyed->DeletedAt;
  }
  return result;
}

// For example, operation error "wait timed out" and mode "stop" lead `err` with "wait timed out;
// cleanup stop failed: ". With no operation error the lead is just "cleanup stop failed: ".
core::Error cleanupError(const std::optional<core::Error>& operationErr, std::string_view mode, core::Error err) {
  std::string prefix;
  if (operationErr) prefix = operationErr->message + "; ";
  prefix += "cleanup ";
  prefix += mode;
  prefix += " failed: ";
  return core::wrap(prefix, std::move(err));
}

// Only the ids inside the commands are shell-quoted; the leading id is shown plain.
std::string followUpHint(std::string_view id) {
  const std::string word = core::shellWord(id);
  return "deployment " + std::string(id) + " may still be running; continue with `zqv operations wait " + word +
         "`, stop it with `zqv deployments stop " + word + " --yes` or destroy it with `zqv deployments destroy " +
         word + " --yes`";
}

std::string unconfirmedCreateHint(std::string_view name) {
  return "the service may have created deployment " + core::quote(name) + "; check with `zqv deployments`";
}

// Billing `remaining` keeps its default "none"; only deletedAt and deploymentId come from the
// reply.
core::Result<DestroySummary> destroyDeployment(const api::Client& client, const std::string& id, const Call& call) {
  const api::DeploymentDestroyResponse reply = ZQV_TRY(forCall(client, call).Destroy(id));
  DestroySummary summary;
  summary.deletedAt = reply.DeletedAt;
  summary.deploymentId = reply.DeploymentID;
  return summary;
}

}  // namespace ops
