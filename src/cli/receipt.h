#pragma once
/// The deployment receipt: the JSON closing statement of every command that
/// leaves a managed core in a new condition.

#include <optional>
#include <string>

#include "api/client.h"
#include "cli/context.h"
#include "core/error.h"

namespace cli {

/// What clean-up was done; written with its keys in byte order.
struct CleanupRecord {
  std::string mode = "keep";
  bool completed = true;
  std::optional<std::string> deletedAt;
};

/// Refreshes the record (a failed read is ignored) and prints the receipt on ctx.out.
core::Status printDeploymentReceipt(Context& ctx, const api::Client& client, const api::Deployment& deployment,
                                    const std::optional<CleanupRecord>& cleanup = std::nullopt);

/// What is still billed for `deployment` after `cleanup`.
std::string remainingBilling(const api::Deployment& deployment, const CleanupRecord& cleanup);

}  // namespace cli
