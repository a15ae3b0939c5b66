// The service client: request functions, error decoding, escaping and the
// typed operations.
#include "api/client.h"

#include <algorithm>
#include <cctype>
#include <new>

#include "api/address.h"
#include "api/records_json.h"
#include "core/json.h"
#include "core/text.h"
#include "core/utf8.h"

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

bool isSuccess(long status) { return status >= 200 && status <= 299; }

/// The error for memory exhaustion: short enough to be made without memory.
std::unexpected<core::Error> outOfMemory() { return core::fail(std::string("out of memory")); }

constexpr std::string_view kDeployments = "/api/v1/deployments";

/// The path of one deployment. An empty id would name the collection
/// itself (DELETE /api/v1/deployments/) or, where a front end merges
/// slashes, another endpoint; it is refused before anything is sent.
core::Result<std::string> deploymentPath(const std::string& id) {
  if (id.empty()) return core::fail("deployment id is empty");
  std::string path(kDeployments);
  path += '/';
  path += escapePathSegment(id);
  return path;
}

/// `text` cut at a character boundary to at most kMaxErrorTextBytes, with a
/// mark that it was cut: a service's error text is one long line at most.
std::string cutErrorText(std::string text) {
  if (text.size() <= kMaxErrorTextBytes) return text;
  std::size_t end = 0;
  while (end < kMaxErrorTextBytes) {
    std::size_t length = core::utf8SequenceLength(text, end);
    if (length == 0) length = 1;
    if (end + length > kMaxErrorTextBytes) break;
    end += length;
  }
  text.resize(end);
  text += kErrorTextCutMark;
  return text;
}

/// A reply about one deployment must be about the one asked for: a reply
/// about another (or about none) is a failed read, so that nothing is ever
/// done to a deployment that the caller did not name.
core::Status sameDeployment(const std::string& asked, const std::string& answered) {
  if (answered == asked) return core::ok();
  if (answered.empty()) return core::fail("the reply for deployment " + asked + " holds no deployment");
  return core::fail("the reply for deployment " + asked + " is about deployment " + answered);
}

core::Result<DeploymentActionResponse> aboutDeployment(const std::string& id,
                                                       core::Result<DeploymentActionResponse> reply) {
  if (reply) ZQV_TRY(sameDeployment(id, reply->deployment.ID));
  return reply;
}

}  // namespace

std::string escapePathSegment(std::string_view text) {
  // "." and ".." as a whole segment mean "this" and "the parent" to every
  // URL resolver on the way; escaped, they are plain names.
  if (text == "." || text == "..") return text.size() == 1 ? "%2E" : "%2E%2E";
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
  return core::Error(cutErrorText(body.Code + ": " + body.Message));
}

core::Status checkBaseURL(std::string_view url) {
  auto bad = [&] {
    return core::fail("API URL \"" + maskAddress(url) + "\" must begin with http:// or https:// and name a host");
  };
  std::string_view rest;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (url.size() >= scheme.size() && core::equalsIgnoreCase(url.substr(0, scheme.size()), scheme)) {
      rest = url.substr(scheme.size());
      break;
    }
  }
  if (rest.empty()) return bad();
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host =
      authority.starts_with('[') ? authority.substr(0, authority.find(']') + 1) : authority.substr(0, authority.find(':'));
  if (host.empty() || host == "[]") return bad();
  return core::ok();
}

Client::Client(std::string baseURL, std::string token, std::shared_ptr<const Transport> transport)
    : baseURLStatus_(checkBaseURL(baseURL)),
      baseURL_(trimAddress(baseURL)),
      token_(std::move(token)),
      http_(std::move(transport)) {
  shownAs_ = secretParts(baseURL_);
}

Client Client::bounded(const CallBounds& bounds) const {
  Client copy = *this;
  copy.bounds_ = bounds;
  if (copy.bounds_.deadline.bounded() && copy.bounds_.clock == nullptr) {
    // A deadline is measured on some clock; the system's is the only one a
    // caller that names none can mean.
    static const core::SystemClock systemClock;
    copy.bounds_.clock = &systemClock;
  }
  return copy;
}

namespace {

/// "Post \"url\": not sent: <why>", worded as the transport words its failures.
std::string notSentText(std::string_view method, const std::string& url, std::string_view why) {
  std::string text;
  for (std::size_t i = 0; i < method.size(); ++i) {
    const auto c = static_cast<unsigned char>(method[i]);
    text += static_cast<char>(i == 0 ? c : std::tolower(c));
  }
  text += " \"";
  text += url;
  text += "\": not sent: ";
  text += why;
  return text;
}

}  // namespace

core::Result<HttpResponse> Client::exchange(std::string_view method, std::string_view path,
                                            const std::optional<std::string>& body, bool includeToken,
                                            BodyReader* bodyReader, bool* unsent) const {
  if (!baseURLStatus_) {
    if (unsent) *unsent = true;
    return core::fail(baseURLStatus_.error());
  }
  HttpRequest req;
  req.method = std::string(method);
  req.url = addressWithPath(baseURL_, path);
  req.headers.emplace_back("accept", "application/json");
  if (includeToken && !token_.empty()) req.headers.emplace_back("authorization", "Bearer " + token_);
  if (body) {
    req.headers.emplace_back("content-type", "application/json");
    req.body = body;
  }
  req.bodyReader = bodyReader;
  req.stop = bounds_.stop;

  core::Result<HttpResponse> res = core::fail(std::string());
  bool sent = false;
  const bool changes = method != "GET";
  if (bounds_.stop != nullptr && bounds_.stop->stopRequested()) {
    res = core::fail(callStopped(notSentText(method, req.url, "the call was stopped")));
  } else if (bounds_.deadline.bounded() && bounds_.deadline.passed(*bounds_.clock)) {
    res = core::fail(deadlineReached(notSentText(method, req.url, "the call's time ran out")));
  } else if (changes && bounds_.stop != nullptr && !bounds_.stop->beginSend()) {
    // Stopped since the check above: beginSend decides, in one step with
    // the stop, whether the change goes out.
    res = core::fail(callStopped(notSentText(method, req.url, "the call was stopped")));
  } else {
    if (bounds_.deadline.bounded()) {
      // At least a nanosecond: zero would mean the transport's own limit.
      req.timeout = std::max(bounds_.deadline.left(*bounds_.clock), std::chrono::nanoseconds(1));
    }
    sent = true;
    res = http_->send(req);
  }
  if (!sent && unsent) *unsent = true;
  if (!res) {
    // The transport (or the text above) names the URL: never with its secrets.
    std::string& text = res.error().message;
    for (const auto& [rawText, masked] : shownAs_) {
      for (std::size_t at = 0; (at = text.find(rawText, at)) != std::string::npos; at += masked.size()) {
        text.replace(at, rawText.size(), masked);
      }
    }
  }
  return res;
}

core::Status Client::getReading(std::string_view path, ReplyReader& reader) const {
  try {
    HttpResponse res = ZQV_TRY(exchange("GET", path, std::nullopt, true, &reader));
    if (!isSuccess(res.status)) return core::fail(decodeAPIError(res));
    // A transport may hand over the whole body instead.
    if (!res.bodyTaken) return readWhole(res.body, reader);
    return reader.finish();
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
}

template <class T>
core::Status Client::request(std::string_view method, std::string_view path, const std::optional<std::string>& body,
                             T& out, bool includeToken) const {
  try {
    HttpResponse res = ZQV_TRY(exchange(method, path, body, includeToken));
    if (!isSuccess(res.status)) return core::fail(decodeAPIError(res));
    return decodeReply(res.body, out);
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
}

template <class T>
core::Result<bool> Client::getOptional(std::string_view path, T& out) const {
  try {
    HttpResponse res = ZQV_TRY(exchange("GET", path, std::nullopt, true));
    if (res.status == 204) return false;
    if (!isSuccess(res.status)) return core::fail(decodeAPIError(res));
    ZQV_TRY(decodeReply(res.body, out));
    return true;
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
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
  ZQV_TRY(request("POST", path, body, out, true));
  return out;
}

// ---------------------------------------------------------------- operations

core::Result<DeploymentListResponse> Client::ListDeploymentsResponse() const {
  DeploymentListResponse out;
  ZQV_TRY(get(kDeployments, out));
  return out;
}

core::Result<std::vector<api::Deployment>> Client::ListDeployments() const {
  return ZQV_TRY(ListDeploymentsResponse()).Deployments.value_or(std::vector<api::Deployment>{});
}

core::Result<DeploymentListReader> Client::ListDeploymentsReader() const {
  DeploymentListReader out;
  DeploymentListReader::Stream stream(out);
  ZQV_TRY(getReading(kDeployments, stream));
  return out;
}

core::Status Client::ListDeploymentsInto(const DeploymentSink& sink) const {
  DeploymentListStream stream(DeploymentListStream::FreeForm::checked, sink.startList,
                              [&](const api::Deployment& d, std::string_view) { return sink.deployment(d); });
  ZQV_TRY(getReading(kDeployments, stream));
  if (sink.finished) sink.finished(stream.head());
  return core::ok();
}

core::Result<DeploymentRows> Client::ListDeploymentRows() const {
  // The view keeps a row twice: as it comes, and as its table's cells.
  constexpr std::size_t kRowBytes = 2 * sizeof(DeploymentRow) + 64;
  DeploymentRows out;
  const DeploymentListStream* reading = nullptr;
  DeploymentListStream stream(DeploymentListStream::FreeForm::checked, [&] { out.rows.clear(); },
                              [&](const api::Deployment& d, std::string_view) -> core::Status {
                                out.rows.push_back(rowOf(d));
                                if (out.rows.size() * kRowBytes > replyMemoryBound(reading->received())) {
                                  return detail::tooManyValues("deployments");
                                }
                                return core::ok();
                              });
  reading = &stream;
  ZQV_TRY(getReading(kDeployments, stream));
  out.counts = stream.head().Counts;
  return out;
}

core::Result<AuthIdentity> Client::WhoAmI() const {
  AuthIdentity out;
  ZQV_TRY(get("/api/v1/auth/whoami", out));
  return out;
}

core::Result<DeviceLoginSession> Client::StartDeviceLogin() const {
  DeviceLoginSession out;
  const std::optional<std::string> body = R"({"bundle":"tui","label":"zqv TUI"})";
  ZQV_TRY(request("POST", "/api/v1/auth/device/start", body, out, false));
  return out;
}

core::Result<DeviceLoginPoll> Client::PollDeviceLogin(const std::string& deviceCode) const {
  DeviceLoginPoll out;
  std::string path = "/api/v1/auth/device/poll?deviceCode=" + escapeQueryComponent(deviceCode);
  ZQV_TRY(request("GET", path, std::nullopt, out, false));
  return out;
}

core::Result<DeploymentDetailResponse> Client::DeploymentResponse(const std::string& id) const {
  DeploymentDetailResponse out;
  ZQV_TRY(get(ZQV_TRY(deploymentPath(id)), out));
  ZQV_TRY(sameDeployment(id, out.deployment.ID));
  return out;
}

core::Result<api::Deployment> Client::Deployment(const std::string& id) const {
  return ZQV_TRY(DeploymentResponse(id)).deployment;
}

core::Result<std::optional<DeploymentDetailResponse>> Client::DeploymentResponseSince(
    const std::string& id, const std::string& updatedAt) const {
  DeploymentDetailResponse out;
  std::string path = ZQV_TRY(deploymentPath(id)) + "?updatedAt=" + escapeQueryComponent(updatedAt);
  const bool changed = ZQV_TRY(getOptional(path, out));
  if (!changed) return std::optional<DeploymentDetailResponse>();
  ZQV_TRY(sameDeployment(id, out.deployment.ID));
  return std::optional<DeploymentDetailResponse>(std::move(out));
}

core::Result<DeploymentEventsResponse> Client::EventsResponse(const std::string& id) const {
  DeploymentEventsResponse out;
  ZQV_TRY(get(ZQV_TRY(deploymentPath(id)) + "/events", out));
  return out;
}

core::Result<EventListReader> Client::EventsReader(const std::string& id) const {
  EventListReader out;
  EventListReader::Stream stream(out);
  ZQV_TRY(getReading(ZQV_TRY(deploymentPath(id)) + "/events", stream));
  return out;
}

core::Status Client::EventsInto(const std::string& id, const EventSink& sink) const {
  EventListStream stream(EventListStream::FreeForm::checked, sink.startList,
                         [&](const Event& e, std::string_view) { return sink.event(e); });
  return getReading(ZQV_TRY(deploymentPath(id)) + "/events", stream);
}

core::Result<std::vector<Event>> Client::Events(const std::string& id) const {
  return ZQV_TRY(EventsResponse(id)).Events.value_or(std::vector<Event>{});
}

core::Result<LogTail> Client::Logs(const std::string& id) const {
  DeploymentLogsResponse out;
  ZQV_TRY(get(ZQV_TRY(deploymentPath(id)) + "/logs", out));
  return std::move(out.Log);
}

core::Result<DeploymentActionResponse> Client::StopResponse(const std::string& id) const {
  return aboutDeployment(id, postDeployment(ZQV_TRY(deploymentPath(id)) + "/stop", R"({"confirmStop":true})"));
}

core::Result<api::Deployment> Client::Stop(const std::string& id) const {
  return ZQV_TRY(StopResponse(id)).deployment;
}

core::Result<DeploymentActionResponse> Client::ResumeResponse(const std::string& id) const {
  return aboutDeployment(id, postDeployment(ZQV_TRY(deploymentPath(id)) + "/resume", R"({"confirmBillableLaunch":true})"));
}

core::Result<api::Deployment> Client::Resume(const std::string& id) const {
  return ZQV_TRY(ResumeResponse(id)).deployment;
}

core::Result<DeploymentActionResponse> Client::RunAttachTestResponse(const std::string& id) const {
  return aboutDeployment(id, postDeployment(ZQV_TRY(deploymentPath(id)) + "/attach-tests", R"({"confirmAttachTest":true})"));
}

core::Result<api::Deployment> Client::RunAttachTest(const std::string& id) const {
  return ZQV_TRY(RunAttachTestResponse(id)).deployment;
}

core::Result<DeploymentDestroyResponse> Client::Destroy(const std::string& id) const {
  DeploymentDestroyResponse out;
  const std::optional<std::string> body = R"({"confirmDelete":true})";
  ZQV_TRY(request("DELETE", ZQV_TRY(deploymentPath(id)), body, out, true));
  ZQV_TRY(sameDeployment(id, out.DeploymentID));
  return out;
}

CreateReply Client::CreateDeployment(const CreateDeploymentRequest& request) const {
  CreateReply reply{core::fail("no reply"), false};
  try {
    bool unsent = false;
    auto res = exchange("POST", kDeployments, core::json::encode(request), true, nullptr, &unsent);
    if (!res) {
      reply.result = core::fail(std::move(res.error()));
      // Never handed to the transport: nothing can have been created.
      reply.refused = unsent;
    } else if (!isSuccess(res->status)) {
      reply.result = core::fail(decodeAPIError(*res));
      // A 4xx is the service saying no: nothing was created. Anything else
      // (a 5xx from a gateway, say) may have come after the work was done.
      reply.refused = res->status >= 400 && res->status <= 499;
    } else {
      DeploymentActionResponse out;
      if (auto decoded = decodeReply(res->body, out); !decoded) {
        reply.result = core::fail(std::move(decoded.error()));
      } else if (out.deployment.ID.empty()) {
        reply.result = core::fail("the create reply names no deployment id");
      } else {
        reply.result = std::move(out);
      }
    }
  } catch (const std::bad_alloc&) {
    reply.result = outOfMemory();
  }
  return reply;
}

}  // namespace api
