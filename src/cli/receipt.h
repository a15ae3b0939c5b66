#pragma once
/// The deployment receipt: the JSON closing statement of every command that
/// leaves a managed core in a new condition.

#include <optional>
#include <string>

#include "api/client.h"
#include "cli/context.h"
#include "core/error.h"
#include "core/json.h"

namespace cli {

/// What clean-up was done; written with its keys in byte order.
struct CleanupRecord {
  std::string mode = "keep";
  bool completed = true;
  std::optional<std::string> deletedAt;
};

/// The receipt document. Written (`write`, `printJSON`) with the keys of
/// every object it builds in ascending byte order; the commands in it name
/// the deployment as one shell word.
struct DeploymentReceipt {
  api::Deployment deployment;
  CleanupRecord cleanup;
  std::string dashboardUrl;
  /// What is still billed (remainingBilling).
  std::string remaining;
};

/// Refreshes the record (a failed read is ignored) and builds the receipt of
/// `deployment` after `cleanup` (the default record when none is given).
DeploymentReceipt buildDeploymentReceipt(const api::Client& client, const api::Deployment& deployment,
                                         const std::optional<CleanupRecord>& cleanup = std::nullopt);

void write(core::json::Writer& w, const DeploymentReceipt& receipt);

/// buildDeploymentReceipt, then the receipt printed on ctx.out.
core::Status printDeploymentReceipt(Context& ctx, const api::Client& client, const api::Deployment& deployment,
                                    const std::optional<CleanupRecord>& cleanup = std::nullopt);

/// What is still billed for `deployment` after `cleanup`.
std::string remainingBilling(const api::Deployment& deployment, const CleanupRecord& cleanup);

}  // namespace cli
