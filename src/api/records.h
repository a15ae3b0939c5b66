#pragma once
/// The records that travel between the client and the service. Plain values;
/// decoding and encoding live in records_json.h.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace api {

struct Endpoints {
  std::string AMFN2;  // amfN2
  std::string UPFN3;  // upfN3
};

struct Lifecycle {
  std::string Label;   // label
  std::string Detail;  // detail
  std::string Tone;    // tone
};

struct JobSummary {
  std::string Status;   // status
  std::string Stage;    // stage
  std::string Message;  // message
  std::string Error;    // error, omitted when empty
};

struct Deployment {
  std::string ID;                  // id
  std::string Name;                // name
  std::string Region;              // region
  std::string Provider;            // provider
  std::string CoreImplementation;  // coreImplementation
  std::string CoreProfile;         // coreProfile
  std::string State;               // state
  std::string ServiceStatus;       // serviceStatus
  std::string CreatedAt;           // createdAt
  std::string UpdatedAt;           // updatedAt
  std::string RadioSourceCIDR;     // radioSourceCidr
  Endpoints endpoints;             // endpoints
  Lifecycle lifecycle;             // lifecycle
  std::optional<JobSummary> ProviderJob;    // providerJob, may be null
  std::optional<JobSummary> AttachTestJob;  // attachTestJob, may be null
  bool AttachVerified = false;              // attachVerified
  std::optional<core::json::Value> ProviderReceipt;  // providerReceipt, any JSON, omitted when absent/null
  std::optional<core::json::Value> Verification;     // verification, any JSON, omitted when absent/null
};

/// What the interactive list shows of one deployment, and its id.
struct DeploymentRow {
  std::string ID;
  std::string Name;
  std::string Label;  // lifecycle.label
  std::string Region;
  std::string UpdatedAt;
  friend bool operator==(const DeploymentRow&, const DeploymentRow&) = default;
};

/// The row of a full record.
inline DeploymentRow rowOf(const Deployment& d) {
  return DeploymentRow{d.ID, d.Name, d.lifecycle.Label, d.Region, d.UpdatedAt};
}

struct Event {
  std::string At;       // at
  std::string Source;   // source
  std::string Stage;    // stage
  std::string Message;  // message
};

struct LogTail {
  std::string Tail;  // tail
};

/// A list that the reply may lack or give as null (printed as null) is kept
/// apart from an empty one (printed as []).
template <class T>
using OptionalList = std::optional<std::vector<T>>;

struct DeploymentListResponse {
  OptionalList<Deployment> Deployments;          // deployments
  std::string UpdatedAt;                         // updatedAt, omitted when empty
  std::map<std::string, std::int64_t> Counts;    // counts, omitted when empty
};

struct DeploymentDetailResponse {
  Deployment deployment;  // deployment
};

struct DeploymentActionResponse {
  Deployment deployment;                     // deployment
  std::optional<core::json::Value> Runtime;  // runtime, any JSON, omitted when absent/null
};

struct DeploymentDestroyResponse {
  std::string DeploymentID;  // deploymentId
  std::string DeletedAt;     // deletedAt
};

struct DeploymentEventsResponse {
  OptionalList<Event> Events;  // events
};

struct DeploymentLogsResponse {
  LogTail Log;  // log
};

struct AuthIdentity {
  std::string OwnerID;               // ownerId
  std::string ActorID;               // actorId
  std::optional<std::string> Email;  // email, may be null
  std::string AuthMethod;            // authMethod
  OptionalList<std::string> Scopes;  // scopes
};

struct DeviceLoginSession {
  std::string DeviceCode;               // deviceCode
  std::string UserCode;                 // userCode
  std::string VerificationURIComplete;  // verificationUriComplete
  std::string ExpiresAt;                // expiresAt
  std::int64_t IntervalSeconds = 0;     // intervalSeconds
};

struct DeviceLoginToken {
  std::string BearerToken;  // bearerToken
};

struct DeviceLoginPoll {
  std::string Status;      // status
  DeviceLoginToken Token;  // token
};

struct CreateDeploymentRequest {
  std::string Name;                                // name
  bool ManagedAWS = true;                          // managedAws
  std::string RadioSourceCIDR;                     // radioSourceCidr
  std::string CoreImplementation = "fivegc";       // coreImplementation
  std::string CoreProfile = "minimal-sa-lab";      // coreProfile
};

struct apiError {
  std::string Code;     // code
  std::string Message;  // message
};

}  // namespace api
