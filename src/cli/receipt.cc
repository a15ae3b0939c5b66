#include "cli/receipt.h"

#include <string_view>

#include "api/records_json.h"
#include "cli/console.h"
#include "core/text.h"

namespace cli {

namespace {

// What a managed core is billed for, the same for every core.
constexpr std::string_view kInstanceType = "t3.small";
constexpr std::string_view kRootVolume = "30 GiB gp3";
constexpr int kInactivityAutoStopMins = 60;

}  // namespace

void write(core::json::Writer& w, const DeploymentReceipt& r) {
  const std::string& id = r.deployment.ID;
  // The commands are meant to be pasted into a shell: the id is one word there.
  const std::string word = core::shellWord(id);
  w.beginObject();
  w.key("attachStatus");
  w.string(r.deployment.AttachVerified ? "verified" : "not run or not verified");
  w.key("billing");
  w.beginObject();
  w.key("inactivityAutoStopMins");
  w.integer(kInactivityAutoStopMins);
  w.key("instanceType");
  w.string(kInstanceType);
  w.key("remaining");
  w.string(r.remaining);
  w.key("rootVolume");
  w.string(kRootVolume);
  w.endObject();
  w.key("cleanup");
  w.beginObject();
  w.key("completed");
  w.boolean(r.cleanup.completed);
  if (r.cleanup.deletedAt) {
    w.key("deletedAt");
    w.string(*r.cleanup.deletedAt);
  }
  w.key("mode");
  w.string(r.cleanup.mode);
  w.endObject();
  w.key("continueCommand");
  w.string("zqv operations wait " + word);
  w.key("dashboardUrl");
  w.string(r.dashboardUrl);
  w.key("deployment");
  api::write(w, r.deployment);
  w.key("destroyCommand");
  w.string("zqv deployments destroy " + word + " --yes");
  w.key("operationId");
  w.string(id);
  w.key("stopCommand");
  w.string("zqv deployments stop " + word + " --yes");
  w.key("verification");
  if (r.deployment.Verification) {
    w.value(*r.deployment.Verification);
  } else {
    w.null();
  }
  w.endObject();
}

std::string remainingBilling(const api::Deployment& deployment, const CleanupRecord& cleanup) {
  if (deployment.ServiceStatus == "stopped") return "30 GiB gp3 storage";
  if (deployment.ProviderJob && deployment.ProviderJob->Stage == "stopped") return "30 GiB gp3 storage";
  if (cleanup.mode == "destroy" && cleanup.completed) return "none";
  return "compute, public IPv4, and 30 GiB gp3 storage";
}

DeploymentReceipt buildDeploymentReceipt(const api::Client& client, const api::Deployment& deployment,
                                         const std::optional<CleanupRecord>& cleanup) {
  // The refresh is best effort: after a destroy, for one, the read fails and
  // the caller's record is the last word.
  api::Deployment current = deployment;
  if (auto refreshed = client.DeploymentResponse(deployment.ID)) current = std::move(refreshed->deployment);

  CleanupRecord record = cleanup.value_or(CleanupRecord{});
  // A password in the service address stays out of the receipt.
  std::string base = api::maskUserInfo(client.BaseURL());
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string remaining = remainingBilling(current, record);
  std::string dashboard = base + "/dashboard/deployments/" + current.ID;
  return {std::move(current), std::move(record), std::move(dashboard), std::move(remaining)};
}

core::Status printDeploymentReceipt(Context& ctx, const api::Client& client, const api::Deployment& deployment,
                                    const std::optional<CleanupRecord>& cleanup) {
  return printJSON(ctx.out, buildDeploymentReceipt(client, deployment, cleanup));
}

}  // namespace cli
