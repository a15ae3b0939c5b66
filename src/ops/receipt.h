#pragma once
/// The deployment receipt: the JSON closing statement of every command that
/// leaves a managed core in a new condition.

#include <optional>
#include <string>
#include <string_view>

#include "api/client.h"
#include "core/error.h"
#include "core/json.h"

namespace ops {

/// What clean-up was done.
struct CleanupRecord {
  std::string mode = "keep";
  bool completed = true;
  std::optional<std::string> deletedAt;
};
template <class V>
void fields(V& v, const CleanupRecord& r) {
  v.boolean("completed", r.completed);
  v.optional("deletedAt", r.deletedAt);
  v.text("mode", r.mode);
}

/// The receipt. Written (`write`, `printJSON`) as a document (document.h):
/// the keys of every object it builds in ascending byte order, the record
/// in its own; the commands in it name the deployment as one shell word.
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

/// The deployment's page in the service's dashboard, the address shown as
/// every address is (api::maskAddress): its password and query values hidden.
std::string dashboardUrl(const api::Client& client, std::string_view id);

/// What is still billed for `deployment` after `cleanup`.
std::string remainingBilling(const api::Deployment& deployment, const CleanupRecord& cleanup);

}  // namespace ops
