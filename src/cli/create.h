#pragma once
/// deployments create and the deploy pipeline.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "cli/context.h"
#include "cli/options.h"
#include "cli/receipt.h"
#include "cli/waits.h"
#include "core/error.h"

namespace cli {

/// Creates a managed core and, when opts.wait is on, waits for it, verifies
/// the attach test if asked, cleans up as asked and prints the receipt.
core::Status createDeploymentCommand(Context& ctx, const api::Client& client, const options& opts,
                                     const std::vector<std::string>& args);

/// Reads the words after "create" (or "deploy") into a create request.
core::Result<api::CreateDeploymentRequest> readCreateOptions(const std::vector<std::string>& args);

/// The checks made before anything is sent: name, core, then confirmation.
core::Status checkCreateRequest(const api::CreateDeploymentRequest& request, bool yes);

/// Lists the deployments and refuses when the limit of active managed cores is reached.
core::Status preflightDeploymentLimit(const api::Client& client);

/// The QUOTA_FULL error when two or more managed cores are active, naming the
/// oldest of them; ok otherwise.
core::Status deploymentLimitError(const std::vector<api::Deployment>& deployments);

/// True when `deployment` counts against the limit of active managed cores.
bool isActiveManagedCore(const api::Deployment& deployment);

/// Writes the one-line preview of what the request will launch.
void printDeploymentPreview(Output& err, const api::CreateDeploymentRequest& request);

/// A failed clean-up, led by the operation error when there was one.
core::Error cleanupError(const std::optional<core::Error>& operationErr, std::string_view mode, core::Error err);

// The deploy pipeline's steps after the create, each returning what it did,
// so that createDeploymentCommand and the tool server compose the same steps
// with hooks (and deadlines) of their own. The create itself is
// api::Client::CreateDeployment.

/// Starts the attach test of the ready deployment `ready` and waits until it
/// is verified. When the test cannot start, the result holds `ready`,
/// WaitEnd::requestFailed and "deployment %s is ready, but attach test could
/// not start: %w".
WaitResult runAttachVerification(const Context& ctx, const api::Client& client, api::Deployment ready,
                                 std::chrono::nanoseconds timeout, const WaitHooks& hooks);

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
CleanupResult cleanUpDeployment(const Context& ctx, const api::Client& client, api::Deployment deployment,
                                std::string_view mode, std::chrono::nanoseconds timeout, const WaitHooks& hooks);

/// "deployment <id> may still be running; continue with `zqv operations wait
/// <id>`, stop it with `zqv deployments stop <id> --yes` or destroy it with
/// `zqv deployments destroy <id> --yes`", the id shell-quoted in the commands:
/// the end of every failure after which a created core may be left.
std::string followUpHint(std::string_view id);

/// "the service may have created deployment "<name>"; check with `zqv
/// deployments`": the end of a create whose outcome is unknown.
std::string unconfirmedCreateHint(std::string_view name);

/// Asks the service to stop deployment `id`. A refusal is accepted when a
/// fresh read shows the deployment stopped or stopping; the record to wait
/// on is returned, or the stop's own error.
core::Result<api::Deployment> requestStop(const api::Client& client, const std::string& id);

}  // namespace cli
