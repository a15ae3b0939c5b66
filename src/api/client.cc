// The service client: request functions, error decoding, escaping and the
// typed operations.
#include "api/client.h"

#include "api/records_json.h"
#include "core/json.h"

namespace api {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool isUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

void appendPercent(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

std::string trimTrailingSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

bool isSuccess(long status) { return status >= 200 && status <= 299; }

constexpr std::string_view kDeployments = "/api/v1/deployments";

std::string deploymentPath(const std::string& id) {
  std::string path(kDeployments);
  path += '/';
  path += escapePathSegment(id);
  return path;
}

}  // namespace

std::string escapePathSegment(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@') {
      out += ch;
    } else {
      appendPercent(out, c);
    }
  }
  return out;
}

std::string escapeQueryComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c)) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      appendPercent(out, c);
    }
  }
  return out;
}

core::Error decodeAPIError(const HttpResponse& res) {
  apiError body;
  if (!decode(res.body, body) || body.Message.empty()) {
    return core::Error("unexpected zqv API error (" + std::to_string(res.status) + ")");
  }
  return core::Error(body.Code + ": " + body.Message);
}

Client::Client(std::string baseURL, std::string token, std::shared_ptr<const Transport> transport)
    : baseURL_(trimTrailingSlashes(std::move(baseURL))),
      token_(std::move(token)),
      http_(std::move(transport)) {}

core::Result<HttpResponse> Client::exchange(std::string_view method, std::string_view path,
                                            const std::optional<std::string>& body, bool includeToken) const {
  HttpRequest req;
  req.method = std::string(method);
  req.url = baseURL_;
  req.url += path;
  req.headers.emplace_back("accept", "application/json");
  if (includeToken && !token_.empty()) req.headers.emplace_back("authorization", "Bearer " + token_);
  if (body) {
    req.headers.emplace_back("content-type", "application/json");
    req.body = body;
  }
  return http_->send(req);
}

template <class T>
core::Status Client::request(std::string_view method, std::string_view path, const std::optional<std::string>& body,
                             T& out, bool includeToken) const {
  auto res = exchange(method, path, body, includeToken);
  if (!res) return core::fail(std::move(res.error()));
  if (!isSuccess(res->status)) return core::fail(decodeAPIError(*res));
  return decodeReply(res->body, out);
}

template <class T>
core::Result<bool> Client::getOptional(std::string_view path, T& out) const {
  auto res = exchange("GET", path, std::nullopt, true);
  if (!res) return core::fail(std::move(res.error()));
  if (res->status == 204) return false;
  if (!isSuccess(res->status)) return core::fail(decodeAPIError(*res));
  if (auto st = decodeReply(res->body, out); !st) return core::fail(std::move(st.error()));
  return true;
}

#define ZQV_API_INSTANTIATE(T)                                                                                  \
  template core::Status Client::request(std::string_view, std::string_view, const std::optional<std::string>&, \
                                        T&, bool) const;                                                      \
  template core::Result<bool> Client::getOptional(std::string_view, T&) const;

ZQV_API_INSTANTIATE(DeploymentListResponse)
ZQV_API_INSTANTIATE(DeploymentDetailResponse)
ZQV_API_INSTANTIATE(DeploymentActionResponse)
ZQV_API_INSTANTIATE(DeploymentDestroyResponse)
ZQV_API_INSTANTIATE(DeploymentEventsResponse)
ZQV_API_INSTANTIATE(DeploymentLogsResponse)
ZQV_API_INSTANTIATE(AuthIdentity)
ZQV_API_INSTANTIATE(DeviceLoginSession)
ZQV_API_INSTANTIATE(DeviceLoginPoll)
ZQV_API_INSTANTIATE(apiError)
ZQV_API_INSTANTIATE(api::Deployment)
#undef ZQV_API_INSTANTIATE

core::Result<DeploymentActionResponse> Client::postDeployment(std::string_view path, const std::string& body) const {
  DeploymentActionResponse out;
  if (auto st = request("POST", path, body, out, true); !st) return core::fail(std::move(st.error()));
  return out;
}

// ---------------------------------------------------------------- operations

core::Result<DeploymentListResponse> Client::ListDeploymentsResponse() const {
  DeploymentListResponse out;
  if (auto st = get(kDeployments, out); !st) return core::fail(std::move(st.error()));
  return out;
}

core::Result<std::vector<api::Deployment>> Client::ListDeployments() const {
  auto res = ListDeploymentsResponse();
  if (!res) return core::fail(std::move(res.error()));
  return std::move(res->Deployments).value_or(std::vector<api::Deployment>{});
}

core::Result<std::vector<DeploymentRow>> Client::ListDeploymentRows() const {
  const std::vector<api::Deployment> deployments = ZQV_TRY(ListDeployments());
  std::vector<DeploymentRow> rows;
  rows.reserve(deployments.size());
  for (const api::Deployment& d : deployments) rows.push_back(rowOf(d));
  return rows;
}

core::Result<AuthIdentity> Client::WhoAmI() const {
  AuthIdentity out;
  if (auto st = get("/api/v1/auth/whoami", out); !st) return core::fail(std::move(st.error()));
  return out;
}

core::Result<DeviceLoginSession> Client::StartDeviceLogin() const {
  DeviceLoginSession out;
  const std::optional<std::string> body = R"({"bundle":"tui","label":"zqv TUI"})";
  if (auto st = request("POST", "/api/v1/auth/device/start", body, out, false); !st) {
    return core::fail(std::move(st.error()));
  }
  return out;
}

core::Result<DeviceLoginPoll> Client::PollDeviceLogin(const std::string& deviceCode) const {
  DeviceLoginPoll out;
  std::string path = "/api/v1/auth/device/poll?deviceCode=" + escapeQueryComponent(deviceCode);
  if (auto st = request("GET", path, std::nullopt, out, false); !st) return core::fail(std::move(st.error()));
  return out;
}

core::Result<DeploymentDetailResponse> Client::DeploymentResponse(const std::string& id) const {
  DeploymentDetailResponse out;
  if (auto st = get(deploymentPath(id), out); !st) return core::fail(std::move(st.error()));
  return out;
}

core::Result<api::Deployment> Client::Deployment(const std::string& id) const {
  auto res = DeploymentResponse(id);
  if (!res) return core::fail(std::move(res.error()));
  return std::move(res->deployment);
}

core::Result<std::optional<DeploymentDetailResponse>> Client::DeploymentResponseSince(
    const std::string& id, const std::string& updatedAt) const {
  DeploymentDetailResponse out;
  std::string path = deploymentPath(id) + "?updatedAt=" + escapeQueryComponent(updatedAt);
  auto changed = getOptional(path, out);
  if (!changed) return core::fail(std::move(changed.error()));
  if (!*changed) return std::optional<DeploymentDetailResponse>();
  return std::optional<DeploymentDetailResponse>(std::move(out));
}

core::Result<DeploymentEventsResponse> Client::EventsResponse(const std::string& id) const {
  DeploymentEventsResponse out;
  if (auto st = get(deploymentPath(id) + "/events", out); !st) return core::fail(std::move(st.error()));
  return out;
}

core::Result<std::vector<Event>> Client::Events(const std::string& id) const {
  auto reply = EventsResponse(id);
  if (!reply) return core::fail(std::move(reply.error()));
  return std::move(reply->Events).value_or(std::vector<Event>{});
}

core::Result<LogTail> Client::Logs(const std::string& id) const {
  DeploymentLogsResponse out;
  if (auto st = get(deploymentPath(id) + "/logs", out); !st) return core::fail(std::move(st.error()));
  return std::move(out.Log);
}

core::Result<DeploymentActionResponse> Client::StopResponse(const std::string& id) const {
  return postDeployment(deploymentPath(id) + "/stop", R"({"confirmStop":true})");
}

core::Result<api::Deployment> Client::Stop(const std::string& id) const {
  auto res = StopResponse(id);
  if (!res) return core::fail(std::move(res.error()));
  return std::move(res->deployment);
}

core::Result<DeploymentActionResponse> Client::ResumeResponse(const std::string& id) const {
  return postDeployment(deploymentPath(id) + "/resume", R"({"confirmBillableLaunch":true})");
}

core::Result<api::Deployment> Client::Resume(const std::string& id) const {
  auto res = ResumeResponse(id);
  if (!res) return core::fail(std::move(res.error()));
  return std::move(res->deployment);
}

core::Result<DeploymentActionResponse> Client::RunAttachTestResponse(const std::string& id) const {
  return postDeployment(deploymentPath(id) + "/attach-tests", R"({"confirmAttachTest":true})");
}

core::Result<api::Deployment> Client::RunAttachTest(const std::string& id) const {
  auto res = RunAttachTestResponse(id);
  if (!res) return core::fail(std::move(res.error()));
  return std::move(res->deployment);
}

core::Result<DeploymentDestroyResponse> Client::Destroy(const std::string& id) const {
  DeploymentDestroyResponse out;
  const std::optional<std::string> body = R"({"confirmDelete":true})";
  if (auto st = request("DELETE", deploymentPath(id), body, out, true); !st) return core::fail(std::move(st.error()));
  return out;
}

core::Result<DeploymentActionResponse> Client::CreateDeployment(const CreateDeploymentRequest& request) const {
  return postDeployment(kDeployments, core::json::encode(request));
}

}  // namespace api
