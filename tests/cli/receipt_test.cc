/*
 * Tests the deployment receipt. remainingBilling turns a record's service status and provider job
 * stage, plus the cleanup record, into the billing that still runs; the first matching rule
 * decides. printDeploymentReceipt first refreshes the record with one GET and falls back to the
 * caller's record if that read fails. It writes an indented JSON document whose top-level keys
 * come in byte order. The cleanup record comes from the caller, and a failed write is the error it
 * returns.
 */
#include "cli/console.h"
#include "ops/receipt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_harness.h"

namespace {

using cli_test::Harness;
using cli_test::job;

TEST(RemainingBilling, FirstMatchWins) {
  struct Case {
    std::string name;
    std::string serviceStatus;
    std::optional<api::JobSummary> providerJob;
    ops::CleanupRecord cleanup;
    std::string remaining;
  };
  // The fields read as mode, completed and deletion time; a default record prints as mode keep,
  // completed.
  const ops::CleanupRecord keep{};
  const ops::CleanupRecord stop{"stop", true, std::nullopt};
  const ops::CleanupRecord destroyed{"destroy", true, "2026-03-01T12:10:00Z"};
  const ops::CleanupRecord destroyPending{"destroy", false, std::nullopt};
  // The rules apply in this order. A service status of exactly "stopped", or a job stage
  // "stopped", leaves storage only. Otherwise a completed destroy leaves none. Otherwise compute,
  // public IPv4 and storage remain, as they do while a destroy is still pending.
  const std::vector<Case> cases = {
      {"running core kept", "running", job("succeeded", "provider_infrastructure_ready"), keep,
       "compute, public IPv4, and 30 GiB gp3 storage"},
      {"stopped service", "stopped", std::nullopt, stop, "30 GiB gp3 storage"},
      {"stopped job stage", "running", job("succeeded", "stopped"), keep, "30 GiB gp3 storage"},
      {"destroy completed", "running", std::nullopt, destroyed, "none"},
      {"stopped beats a completed destroy", "stopped", std::nullopt, destroyed, "30 GiB gp3 storage"},
      {"stopped stage beats a completed destroy", "", job("succeeded", "stopped"), destroyed, "30 GiB gp3 storage"},
      {"destroy not completed", "running", std::nullopt, destroyPending, "compute, public IPv4, and 30 GiB gp3 storage"},
      {"Stopped is not stopped", "Stopped", std::nullopt, keep, "compute, public IPv4, and 30 GiB gp3 storage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api::Deployment d;
    d.ServiceStatus = c.serviceStatus;
    d.ProviderJob = c.providerJob;
    EXPECT_EQ(ops::remainingBilling(d, c.cleanup), c.remaining);
  }
}

TEST(DeploymentReceipt, FailedRefreshUsesTheCallersRecord) {
  // The base URL's trailing slashes collapse to one, both in the request URL and in dashboardUrl.
  Harness h("", "https://svc.test/base///");
  api::Deployment d;
  d.ID = "dep-7";
  d.Name = "lab <1>";
  d.Region = "us-east-1";
  d.Provider = "aws-cli";
  d.CoreImplementation = "fivegc";
  d.CoreProfile = "minimal-sa-lab";
  d.State = "provider_infrastructure_ready";
  d.ServiceStatus = "running";
  d.CreatedAt = "2026-03-01T11:00:00Z";
  d.UpdatedAt = "2026-03-01T11:05:00Z";
  d.RadioSourceCIDR = "127.0.0.1/32";
  d.endpoints = {"10.0.1.10:38412", "10.0.1.10:2152"};
  d.lifecycle = {"Ready", "Core is up", "good"};
  d.ProviderJob = job("succeeded", "provider_infrastructure_ready", "Ready");
  // The refresh fails, yet the receipt succeeds from d, with nothing written to standard error.
  h.transport->reply(404, R"({"code":"NOT_FOUND","message":"no such deployment"})");

  ASSERT_TRUE(cli::printDeploymentReceipt(h.ctx, h.client, d).has_value());
  EXPECT_EQ(h.requestLines(), std::vector<std::string>{"GET https://svc.test/base/api/v1/deployments/dep-7"});
  EXPECT_EQ(h.err.str(), "");
  EXPECT_EQ(h.out.str(), R"({
  "attachStatus": "not run or not verified",
  "billing": {
    "inactivityAutoStopMins": 60,
    "instanceType": "t3.small",
    "remaining": "compute, public IPv4, and 30 GiB gp3 storage",
    "rootVolume": "30 GiB gp3"
  },
  "cleanup": {
    "completed": true,
    "mode": "keep"
  },
  "continueCommand": "zqv operations wait dep-7",
  "dashboardUrl": "https://svc.test/base/dashboard/deployments/dep-7",
  "deployment": {
    "id": "dep-7",
    "name": "lab \u003c1\u003e",
    "region": "us-east-1",
    "provider": "aws-cli",
    "coreImplementation": "fivegc",
    "coreProfile": "minimal-sa-lab",
    "state": "provider_infrastructure_ready",
    "serviceStatus": "running",
    "createdAt": "2026-03-01T11:00:00Z",
    "updatedAt": "2026-03-01T11:05:00Z",
    "radioSourceCidr": "127.0.0.1/32",
    "endpoints": {
      "amfN2": "10.0.1.10:38412",
      "upfN3": "10.0.1.10:2152"
    },
    "lifecycle": {
      "label": "Ready",
      "detail": "Core is up",
      "tone": "good"
    },
    "providerJob": {
      "status": "succeeded",
      "stage": "provider_infrastructure_ready",
      "message": "Ready"
    },
    "attachTestJob": null,
    "attachVerified": false
  },
  "destroyCommand": "zqv deployments destroy dep-7 --yes",
  "operationId": "dep-7",
  "stopCommand": "zqv deployments stop dep-7 --yes",
  "verification": null
}
)");
}

TEST(DeploymentReceipt, RefreshedRecordAndCallersCleanupDecide) {
  Harness h;
  api::Deployment seen;
  seen.ID = "dep-8";
  seen.ServiceStatus = "running";
  api::Deployment fresh = seen;
  fresh.AttachVerified = true;
  fresh.Verification = core::json::Value(core::json::Object{{"ue", "imsi-1"}, {"pingMs", 23.4}});
  // Only the refreshed record has the attach verified and a verification value, so those parts of
  // the receipt must come from it.
  h.transport->reply(200, cli_test::detailBody(fresh));

  const ops::CleanupRecord destroyed{"destroy", true, "2026-03-01T12:10:00Z"};
  ASSERT_TRUE(cli::printDeploymentReceipt(h.ctx, h.client, seen, destroyed).has_value());
  const auto doc = core::json::parse(h.out.str());
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  const auto& top = std::get<core::json::Object>(doc->data);
  // Ten keys, the same set the fallback receipt prints.
  EXPECT_EQ(top.size(), 10u);
  EXPECT_EQ(top.at("attachStatus"), core::json::Value("verified"));
  EXPECT_EQ(top.at("verification"), *fresh.Verification);
  EXPECT_EQ(top.at("cleanup"), core::json::Value(core::json::Object{
                                   {"completed", true}, {"deletedAt", "2026-03-01T12:10:00Z"}, {"mode", "destroy"}}));
  // The caller's completed destroy makes the billing remainder "none", even though the record says
  // running.
  EXPECT_EQ(std::get<core::json::Object>(top.at("billing").data).at("remaining"), core::json::Value("none"));
  // The cleanup keys come out in byte order with deletedAt between the two.
  const std::string out = h.out.str();
  EXPECT_LT(out.find("\"completed\""), out.find("\"deletedAt\""));
  EXPECT_LT(out.find("\"deletedAt\""), out.find("\"mode\""));
}

TEST(DeploymentReceipt, ClosedOutputIsTheError) {
  Harness h;
  h.transport->reply(404, R"({"code":"NOT_FOUND","message":"gone"})");
  // badbit makes every write fail, so the receipt returns an error even though the refresh
  // fallback worked.
  h.out.setstate(std::ios::badbit);
  api::Deployment d;
  d.ID = "dep-9";
  EXPECT_FALSE(cli::printDeploymentReceipt(h.ctx, h.client, d).has_value());
}

}  // namespace
