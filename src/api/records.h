#pragma once
/// The records that travel between the client and the service: plain values,
/// each followed by its JSON form, described once. A record's `fields` list
/// names every field's key, member and kind, in the order they are written;
/// records_json.h reads and writes records by these lists alone. The kinds:
///   text, integer, boolean       a JSON string, integer or boolean
///   record                       a nested object
///   maybe                        may be null: absent when null, written as null
///   list                         an array, absent (written as null) when null
///   any                          any JSON, kept as received; omitted when absent or null
///   integerMap                   an object of integers by key
/// Empty::omitted leaves the field out of the JSON written when it is empty.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace api {

/// Whether a field whose value is empty is written.
enum class Empty : std::uint8_t { written, omitted };

struct Endpoints {
  std::string AMFN2;
  std::string UPFN3;
};
template <class V>
void fields(V& v, Endpoints& r) {
  v.text("amfN2", r.AMFN2);
  v.text("upfN3", r.UPFN3);
}

struct Lifecycle {
  std::string Label;
  std::string Detail;
  std::string Tone;
};
template <class V>
void fields(V& v, Lifecycle& r) {
  v.text("label", r.Label);
  v.text("detail", r.Detail);
  v.text("tone", r.Tone);
}

struct JobSummary {
  std::string Status;
  std::string Stage;
  std::string Message;
  std::string Error;
};
template <class V>
void fields(V& v, JobSummary& r) {
  v.text("status", r.Status);
  v.text("stage", r.Stage);
  v.text("message", r.Message);
  v.text("error", r.Error, Empty::omitted);
}

struct Deployment {
  std::string ID;
  std::string Name;
  std::string Region;
  std::string Provider;
  std::string CoreImplementation;
  std::string CoreProfile;
  std::string State;
  std::string ServiceStatus;
  std::string CreatedAt;
  std::string UpdatedAt;
  std::string RadioSourceCIDR;
  Endpoints endpoints;
  Lifecycle lifecycle;
  std::optional<JobSummary> ProviderJob;
  std::optional<JobSummary> AttachTestJob;
  bool AttachVerified = false;
  std::optional<core::json::Any> ProviderReceipt;
  std::optional<core::json::Any> Verification;
};
template <class V>
void fields(V& v, Deployment& d) {
  v.text("id", d.ID);
  v.text("name", d.Name);
  v.text("region", d.Region);
  v.text("provider", d.Provider);
  v.text("coreImplementation", d.CoreImplementation);
  v.text("coreProfile", d.CoreProfile);
  v.text("state", d.State);
  v.text("serviceStatus", d.ServiceStatus);
  v.text("createdAt", d.CreatedAt);
  v.text("updatedAt", d.UpdatedAt);
  v.text("radioSourceCidr", d.RadioSourceCIDR);
  v.record("endpoints", d.endpoints);
  v.record("lifecycle", d.lifecycle);
  v.maybe("providerJob", d.ProviderJob);
  v.maybe("attachTestJob", d.AttachTestJob);
  v.boolean("attachVerified", d.AttachVerified);
  v.any("providerReceipt", d.ProviderReceipt);
  v.any("verification", d.Verification);
}

/// What the interactive list shows of one deployment, and its id.
struct DeploymentRow {
  std::string ID;
  std::string Name;
  std::string Label;  // lifecycle.label
  std::string Region;
  std::string UpdatedAt;
  std::string Tone = {};      // lifecycle.tone
  bool WorkUnderWay = false;  // its operation is neither complete nor failed
  std::string CreatedAt = {};
  bool CoreUp = false;  // the core runs (and is billed), whatever its attach test says
  friend bool operator==(const DeploymentRow&, const DeploymentRow&) = default;
};

/// The row of a full record (defined in completion.cc, which knows when
/// work is under way).
DeploymentRow rowOf(const Deployment& d);

/// The interactive list: its rows, and the reply's counts when it had them.
struct DeploymentRows {
  std::vector<DeploymentRow> rows;
  std::map<std::string, std::int64_t> counts = {};
};

struct Event {
  std::string At;
  std::string Source;
  std::string Stage;
  std::string Message;
};
template <class V>
void fields(V& v, Event& r) {
  v.text("at", r.At);
  v.text("source", r.Source);
  v.text("stage", r.Stage);
  v.text("message", r.Message);
}

struct LogTail {
  std::string Tail;
};
template <class V>
void fields(V& v, LogTail& r) {
  v.text("tail", r.Tail);
}

/// A list that the reply may lack or give as null (printed as null) is kept
/// apart from an empty one (printed as []).
template <class T>
using OptionalList = std::optional<std::vector<T>>;

struct DeploymentListResponse {
  OptionalList<Deployment> Deployments;
  std::string UpdatedAt;
  std::map<std::string, std::int64_t> Counts;
};
template <class V>
void fields(V& v, DeploymentListResponse& r) {
  v.list("deployments", r.Deployments);
  v.text("updatedAt", r.UpdatedAt, Empty::omitted);
  v.integerMap("counts", r.Counts, Empty::omitted);
}

struct DeploymentDetailResponse {
  Deployment deployment;
};
template <class V>
void fields(V& v, DeploymentDetailResponse& r) {
  v.record("deployment", r.deployment);
}

struct DeploymentActionResponse {
  Deployment deployment;
  std::optional<core::json::Any> Runtime;
};
template <class V>
void fields(V& v, DeploymentActionResponse& r) {
  v.record("deployment", r.deployment);
  v.any("runtime", r.Runtime);
}

struct DeploymentDestroyResponse {
  std::string DeploymentID;
  std::string DeletedAt;
};
template <class V>
void fields(V& v, DeploymentDestroyResponse& r) {
  v.text("deploymentId", r.DeploymentID);
  v.text("deletedAt", r.DeletedAt);
}

struct DeploymentEventsResponse {
  OptionalList<Event> Events;
};
template <class V>
void fields(V& v, DeploymentEventsResponse& r) {
  v.list("events", r.Events);
}

struct DeploymentLogsResponse {
  LogTail Log;
};
template <class V>
void fields(V& v, DeploymentLogsResponse& r) {
  v.record("log", r.Log);
}

struct AuthIdentity {
  std::string OwnerID;
  std::string ActorID;
  std::optional<std::string> Email;
  std::string AuthMethod;
  OptionalList<std::string> Scopes;
};
template <class V>
void fields(V& v, AuthIdentity& r) {
  v.text("ownerId", r.OwnerID);
  v.text("actorId", r.ActorID);
  v.maybe("email", r.Email);
  v.text("authMethod", r.AuthMethod);
  v.list("scopes", r.Scopes);
}

struct DeviceLoginSession {
  std::string DeviceCode;
  std::string UserCode;
  std::string VerificationURIComplete;
  std::string ExpiresAt;
  std::int64_t IntervalSeconds = 0;
};
template <class V>
void fields(V& v, DeviceLoginSession& r) {
  v.text("deviceCode", r.DeviceCode);
  v.text("userCode", r.UserCode);
  v.text("verificationUriComplete", r.VerificationURIComplete);
  v.text("expiresAt", r.ExpiresAt);
  v.integer("intervalSeconds", r.IntervalSeconds);
}

struct DeviceLoginToken {
  std::string BearerToken;
};
template <class V>
void fields(V& v, DeviceLoginToken& r) {
  v.text("bearerToken", r.BearerToken);
}

struct DeviceLoginPoll {
  std::string Status;
  DeviceLoginToken Token;
};
template <class V>
void fields(V& v, DeviceLoginPoll& r) {
  v.text("status", r.Status);
  v.record("token", r.Token);
}

struct CreateDeploymentRequest {
  std::string Name;
  bool ManagedAWS = true;
  std::string RadioSourceCIDR;
  std::string CoreImplementation = "fivegc";
  std::string CoreProfile = "minimal-sa-lab";
};
template <class V>
void fields(V& v, CreateDeploymentRequest& r) {
  v.text("name", r.Name);
  v.boolean("managedAws", r.ManagedAWS);
  v.text("radioSourceCidr", r.RadioSourceCIDR);
  v.text("coreImplementation", r.CoreImplementation);
  v.text("coreProfile", r.CoreProfile);
}

struct apiError {
  std::string Code;
  std::string Message;
};
template <class V>
void fields(V& v, apiError& r) {
  v.text("code", r.Code);
  v.text("message", r.Message);
}

}  // namespace api
