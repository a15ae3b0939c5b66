/*
 * Builds the deployment receipt from a refreshed record and writes it as JSON.
 * buildDeploymentReceipt rereads the deployment, then works out what is still billed and the
 * masked dashboard address. write wraps the receipt in a ReceiptDocument, which adds the attach
 * status, the fixed billing figures and three shell commands. The document writer then emits these
 * field by field. Each field list is kept in ascending key order, so a new key must go in its
 * sorted place.
 */
#include "ops/receipt.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "api/address.h"
#include "api/records_json.h"
#include "core/text.h"
#include "ops/billing.h"
#include "ops/document.h"

namespace ops {

namespace {

// Every figure but `remaining` comes from billing.h and is the same on every receipt.
struct Billing {
  std::int64_t inactivityAutoStopMins = kInactivityAutoStopMinutes;
  std::string instanceType{kInstanceType};
  std::string remaining;
  std::string rootVolume{kRootVolume};
};
template <class V>
void fields(V& v, const Billing& r) {
  v.integer("inactivityAutoStopMins", r.inactivityAutoStopMins);
  v.text("instanceType", r.instanceType);
  v.text("remaining", r.remaining);
  v.text("rootVolume", r.rootVolume);
}

/// The receipt as it is written: the receipt and what is worked out of it.
struct ReceiptDocument {
  // Held by reference: the document lives only inside write, while the receipt it borrows is
  // alive.
  const DeploymentReceipt& receipt;
  std::string attachStatus;
  Billing billing;
  std::string continueCommand;
  std::string destroyCommand;
  std::string stopCommand;
};
template <class V>
void fields(V& v, const ReceiptDocument& r) {
  v.text("attachStatus", r.attachStatus);
  v.object("billing", r.billing);
  v.object("cleanup", r.receipt.cleanup);
  v.text("continueCommand", r.continueCommand);
  v.text("dashboardUrl", r.receipt.dashboardUrl);
  v.record("deployment", r.receipt.deployment);
  v.text("destroyCommand", r.destroyCommand);
  v.text("operationId", r.receipt.deployment.ID);
  v.text("stopCommand", r.stopCommand);
  v.maybe("verification", r.receipt.deployment.Verification);
}

}  // namespace

void write(core::json::Writer& w, const DeploymentReceipt& r) {
  // The commands are meant to be pasted into a shell: the id is one word there.
  const std::string word = core::shellWord(r.deployment.ID);
  Billing billing;
  billing.remaining = r.remaining;
  // Any receipt whose deployment is not attach-verified reads "not run or not verified".
  const ReceiptDocument document{r,
                                 r.deployment.AttachVerified ? "verified" : "not run or not verified",
                                 std::move(billing),
                                 "zqv operations wait " + word,
                                 "zqv deployments destroy " + word + " --yes",
                                 "zqv deployments stop " + word + " --yes"};
  write(w, document);
}

// The stopped checks come first, then a completed destroy. For a running core with the default
// keep record, the result is "compute, public IPv4, and 30 GiB gp3 storage".
std::string remainingBilling(const api::Deployment& deployment, const CleanupRecord& cleanup) {
  std::string storage{kRootVolume};
  storage += " storage";
  if (deployment.ServiceStatus == "stopped") return storage;
  if (deployment.ProviderJob && deployment.ProviderJob->Stage == "stopped") return storage;
  if (cleanup.mode == "destroy" && cleanup.completed) return "none";
  std::string all = "compute, ";
  all += kPublicAddress;
  all += ", and ";
  all += storage;
  return all;
}

DeploymentReceipt buildDeploymentReceipt(const api::Client& client, const api::Deployment& deployment,
                                         const std::optional<CleanupRecord>& cleanup) {
  // The refresh is best effort: after a destroy, for one, the read fails and
  // the caller's record is the last word.
  api::Deployment current = deployment;
  if (auto refreshed = client.DeploymentResponse(deployment.ID)) current = std::move(refreshed->deployment);

  // Without a clean-up, the default record is used: mode "keep", completed true.
  CleanupRecord record = cleanup.value_or(CleanupRecord{});
  std::string remaining = remainingBilling(current, record);
  std::string dashboard = dashboardUrl(client, current.ID);
  return {std::move(current), std::move(record), std::move(dashboard), std::move(remaining)};
}

std::string dashboardUrl(const api::Client& client, std::string_view id) {
  std::string path = "/dashboard/deployments/";
  path += id;
  return api::maskAddress(api::addressWithPath(client.BaseURL(), path));
}

}  // namespace ops
