#pragma once
/// The service's rules for the changes zqv makes to a deployment, known once
/// for the command line, the view and the tool server: the checks and the
/// limit of active managed cores before a create, the stop request, the
/// attach verification, the clean-up of the deploy pipeline and the destroy
/// summary. Each step takes its call, so that its requests end with it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "core/error.h"
#include "ops/call.h"
#include "ops/receipt.h"
#include "ops/waits.h"

namespace ops {

/// The most managed cores that may be active at once; a create is refused
/// when this many are.
inline constexpr int kActiveManagedCoreLimit = 2;

/// The checks made before anything is sent: name, core, then confirmation.
core::Status checkCreateRequest(const api::CreateDeploymentRequest& request, bool yes);

/// True when `deployment` counts against the limit of active managed cores.
bool isActiveManagedCore(const api::Deployment& deployment);
/// How many of `deployments` count against the limit.
int activeManagedCores(const std::vector<api::Deployment>& deployments);

/// The QUOTA_FULL error when the limit is reached, naming the oldest of the
/// active cores; ok otherwise.
core::Status deploymentLimitError(const std::vector<api::Deployment>& deployments);

/// Lists the deployments and refuses when the limit is reached ("deployment
/// preflight failed: %w" when the list cannot be read); the list otherwise.
core::Result<std::vector<api::Deployment>> preflightDeploymentLimit(const api::Client& client, const Call& call);

/// Asks the service to stop deployment `id`. A refusal is accepted when a
/// fresh read shows the deployment stopped or stopping; the record to wait
/// on is returned, or the stop's own error.
core::Result<api::Deployment> requestStop(const api::Client& client, const std::string& id, const Call& call);

/// requestStop, then the wait until the deployment is stopped. An error when
/// the stop itself failed; the wait's result otherwise.
core::Result<WaitResult> stopAndWait(const api::Client& client, const std::string& id, const Call& call,
                                     const WaitHooks& hooks = {});

/// Starts the attach test of the ready deployment `ready` and waits until it
/// is verified. When the test cannot start, the result holds `ready`,
/// WaitEnd::requestFailed and "deployment %s is ready, but attach test could
/// not start: %w".
WaitResult runAttachVerification(const api::Client& client, api::Deployment ready, const Call& call,
                                 const WaitHooks& hooks = {});

/// What a clean-up did: the last record seen, the clean-up record for the
/// receipt (`completed` once the stop or destroy finished), and the stop's
/// or destroy's own error when it failed (not yet led by cleanupError).
struct CleanupResult {
  api::Deployment deployment;
  CleanupRecord record;
  core::Status status;
};

/// Carries out clean-up `mode` ("keep", "stop" or "destroy") for
/// `deployment`: nothing; a stop (a refusal accepted when the core is
/// stopped or stopping) and the wait until stopped; or a destroy.
CleanupResult cleanUpDeployment(const api::Client& client, api::Deployment deployment, std::string_view mode,
                                const Call& call, const WaitHooks& hooks = {});

/// A failed clean-up, led by the operation error when there was one.
core::Error cleanupError(const std::optional<core::Error>& operationErr, std::string_view mode, core::Error err);

/// "deployment <id> may still be running; continue with `zqv operations wait
/// <id>`, stop it with `zqv deployments stop <id> --yes` or destroy it with
/// `zqv deployments destroy <id> --yes`", the id shell-quoted in the commands:
/// the end of every failure after which a created core may be left.
std::string followUpHint(std::string_view id);

/// "the service may have created deployment "<name>"; check with `zqv
/// deployments`": the end of a create whose outcome is unknown.
std::string unconfirmedCreateHint(std::string_view name);

/// What a destroy leaves: nothing billed, when and what was deleted. A
/// document (document.h), written by `zqv deployments destroy` and zqv_destroy.
struct DestroySummary {
  struct Billing {
    std::string remaining = "none";
  } billing;
  std::string deletedAt;
  std::string deploymentId;
};
template <class V>
void fields(V& v, const DestroySummary::Billing& r) {
  v.text("remaining", r.remaining);
}
template <class V>
void fields(V& v, const DestroySummary& r) {
  v.object("billing", r.billing);
  v.text("deletedAt", r.deletedAt);
  v.text("deploymentId", r.deploymentId);
}

/// Destroys deployment `id`; the summary of what the service deleted.
core::Result<DestroySummary> destroyDeployment(const api::Client& client, const std::string& id, const Call& call);

}  // namespace ops
