#pragma once
/// The typed client of the service's version-1 API.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/deployment_list.h"
#include "api/records.h"
#include "api/transport.h"
#include "core/clock.h"
#include "core/deadline.h"
#include "core/error.h"
#include "core/stop.h"

namespace api {

/// The operations the interactive UI uses; Client implements it. The list
/// comes as compact rows: the view keeps thousands of them. The conditional
/// read lets the view follow a deployment whose operation is under way.
struct apiClient {
  virtual ~apiClient() = default;
  virtual core::Result<api::Deployment> Deployment(const std::string& id) const = 0;
  /// nullopt when the service reports no change since `updatedAt` (204).
  virtual core::Result<std::optional<DeploymentDetailResponse>> DeploymentResponseSince(
      const std::string& id, const std::string& updatedAt) const = 0;
  virtual core::Result<std::vector<Event>> Events(const std::string& id) const = 0;
  virtual core::Result<DeploymentRows> ListDeploymentRows() const = 0;
  virtual core::Result<LogTail> Logs(const std::string& id) const = 0;
  virtual core::Result<api::Deployment> Resume(const std::string& id) const = 0;
  virtual core::Result<api::Deployment> RunAttachTest(const std::string& id) const = 0;
  virtual core::Result<api::Deployment> Stop(const std::string& id) const = 0;
};

/// Path-segment escaping: letters, digits, "-_.~$&+:=@" pass; every other byte
/// is %XX. A text that is exactly "." or ".." has its dots escaped (%2E), so
/// that it stays a name and never means "this" or "the parent".
std::string escapePathSegment(std::string_view text);
/// Query-component escaping: letters, digits, "-_.~" pass; space is "+"; others %XX.
std::string escapeQueryComponent(std::string_view text);

/// The longest "code: message" text kept whole; a longer one is cut at a
/// character boundary and ends in kErrorTextCutMark.
inline constexpr std::size_t kMaxErrorTextBytes = 512;
inline constexpr std::string_view kErrorTextCutMark = "\u2026 (cut)";

/// The error value for a non-success reply: "code: message" (cut as said
/// above), or "unexpected zqv API error (status)" when the body has no usable
/// message.
core::Error decodeAPIError(const HttpResponse& res);

/// Requests go only to http:// or https:// URLs that name a host: without a
/// scheme the token would go out over plain HTTP, to wherever a guess leads.
core::Status checkBaseURL(std::string_view url);

/// The answer to a create request. On failure `refused` tells a refusal (a
/// 4xx reply: nothing was created) from a failure after which the service
/// may have created the deployment all the same (no reply, a cut or
/// unreadable one, a 5xx, a reply without the deployment's id).
struct CreateReply {
  core::Result<DeploymentActionResponse> result;
  bool refused = false;
};

/// What bounds the requests made for one call: its deadline, measured on
/// `clock` (needed when the deadline is bounded), and its stop. The clock and
/// the stop belong to the caller and outlive every request made under them.
struct CallBounds {
  const core::Clock* clock = nullptr;
  core::Deadline deadline = core::Deadline::never();
  const core::StopToken* stop = nullptr;
};

/// Read-only after it is made; safe to use from several threads at once.
class Client final : public apiClient {
 public:
  /// baseURL loses every trailing "/" of its path (a query stays after the
  /// paths of the requests); an empty token sends no authorization.
  /// A base URL that checkBaseURL refuses makes every request fail with that
  /// error, before anything is sent.
  Client(std::string baseURL, std::string token, std::shared_ptr<const Transport> transport);

  const std::string& BaseURL() const { return baseURL_; }
  const std::string& Token() const { return token_; }

  /// A copy whose every request carries the time left of `bounds`' deadline
  /// and its stop. A request whose deadline has passed, or whose stop is
  /// raised, fails before anything is sent (isDeadlineReached,
  /// isCallStopped). A POST or DELETE marks the stop with beginSend right
  /// before it goes to the transport, and is not sent when that finds the
  /// stop raised.
  Client bounded(const CallBounds& bounds) const;
  const CallBounds& Bounds() const { return bounds_; }

  // Request functions.
  template <class T>
  core::Status request(std::string_view method, std::string_view path, const std::optional<std::string>& body,
                       T& out, bool includeToken) const;
  template <class T>
  core::Status get(std::string_view path, T& out) const { return request("GET", path, std::nullopt, out, true); }
  /// Conditional GET: false (no error) when the reply is 204.
  template <class T>
  core::Result<bool> getOptional(std::string_view path, T& out) const;
  core::Result<DeploymentActionResponse> postDeployment(std::string_view path, const std::string& body) const;

  // Operations. Every reply about one deployment is checked to be about the
  // id asked for; one about another deployment, or about none, is an error
  // naming both.
  core::Result<DeploymentListResponse> ListDeploymentsResponse() const;
  /// The list reply, checked whole, to be read one deployment at a time.
  core::Result<DeploymentListReader> ListDeploymentsReader() const;
  /// Hands the deployments of the list reply to `sink` as they are read.
  core::Status ListDeploymentsInto(const DeploymentSink& sink) const;
  core::Result<std::vector<api::Deployment>> ListDeployments() const;
  core::Result<DeploymentRows> ListDeploymentRows() const override;
  core::Result<AuthIdentity> WhoAmI() const;
  core::Result<DeviceLoginSession> StartDeviceLogin() const;
  core::Result<DeviceLoginPoll> PollDeviceLogin(const std::string& deviceCode) const;
  core::Result<DeploymentDetailResponse> DeploymentResponse(const std::string& id) const;
  core::Result<api::Deployment> Deployment(const std::string& id) const override;
  /// nullopt when the service reports no change since `updatedAt` (204).
  core::Result<std::optional<DeploymentDetailResponse>> DeploymentResponseSince(
      const std::string& id, const std::string& updatedAt) const override;
  /// The whole events reply: a missing list stays apart from an empty one.
  core::Result<DeploymentEventsResponse> EventsResponse(const std::string& id) const;
  /// The events reply, checked whole, to be written or read one event at a time.
  core::Result<EventListReader> EventsReader(const std::string& id) const;
  /// Hands the events of the reply to `sink` as they are read.
  core::Status EventsInto(const std::string& id, const EventSink& sink) const;
  core::Result<std::vector<Event>> Events(const std::string& id) const override;
  core::Result<LogTail> Logs(const std::string& id) const override;
  core::Result<DeploymentActionResponse> StopResponse(const std::string& id) const;
  core::Result<api::Deployment> Stop(const std::string& id) const override;
  core::Result<DeploymentActionResponse> ResumeResponse(const std::string& id) const;
  core::Result<api::Deployment> Resume(const std::string& id) const override;
  core::Result<DeploymentActionResponse> RunAttachTestResponse(const std::string& id) const;
  core::Result<api::Deployment> RunAttachTest(const std::string& id) const override;
  core::Result<DeploymentDestroyResponse> Destroy(const std::string& id) const;
  CreateReply CreateDeployment(const CreateDeploymentRequest& request) const;

 private:
  /// `unsent`, when given, is set when the request failed before it was
  /// handed to the transport.
  core::Result<HttpResponse> exchange(std::string_view method, std::string_view path,
                                      const std::optional<std::string>& body, bool includeToken,
                                      BodyReader* bodyReader = nullptr, bool* unsent = nullptr) const;
  /// A GET whose success reply `reader` reads while it arrives.
  core::Status getReading(std::string_view path, ReplyReader& reader) const;

  core::Status baseURLStatus_;
  std::string baseURL_;
  // The secret parts of the base URL (its "user:password@", its query) and
  // how they are shown, for the transport's messages.
  std::vector<std::pair<std::string, std::string>> shownAs_;
  std::string token_;
  std::shared_ptr<const Transport> http_;
  CallBounds bounds_;
};

}  // namespace api
