/*
 * Serves the simulated API, the browser pages and the control endpoints over one vector of
 * deployments kept in creation order. Each public entry point takes the mutex, and handle()
 * dispatches on the path segments and method to private handlers that run with the lock held.
 * Before reporting, counting or rendering, handlers call the lifecycle's advance so a deployment's
 * state catches up with the clock on demand. Timestamps come from the lifecycle's stamps, which
 * seed() primes with each seeded updatedAt in turn. Control endpoints parse their bodies before
 * locking and can add or wholesale replace records for tests.
 */
#include "sim/service.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "core/json.h"
#include "core/text.h"
#include "sim/create_request.h"
#include "sim/pages.h"
#include "sim/record.h"

namespace sim {

namespace {

using core::json::Style;
using core::json::Writer;

/// True when `body` is a JSON object whose `key` is the literal true.
bool confirmed(std::string_view body, std::string_view key) {
  // Any parse failure, a missing key or a non-boolean member yields false, so {"k":"true"} or
  // {"k":1} does not confirm.
  auto value = core::json::parse(body);
  const core::json::Value* member = value ? value->find(key) : nullptr;
  const bool* b = member != nullptr ? member->boolean() : nullptr;
  return b != nullptr && *b;
}

// The record's JSON is wrapped under one key, giving {"deployment":{...}}.
Reply deploymentReply(int status, const Deployment& d) {
  Reply r;
  r.status = status;
  r.body = "{\"deployment\":";
  d.record.appendJson(r.body);
  r.body += '}';
  return r;
}

Reply notFound(const std::string& id) { return errorReply(404, "NOT_FOUND", "deployment " + id + " not found"); }

Reply invalidState(const core::Error& error) { return errorReply(409, "INVALID_STATE", error.message); }

// The braced list fills Lifecycle::Settings in declaration order, so it must stay timeScale,
// stallStage, failStage.
Lifecycle::Settings lifecycleSettings(const Options& options) {
  return {options.timeScale, options.faults.stallStage, options.faults.failStage};
}

}  // namespace

Service::Service(const Options& options, const core::Clock& clock, std::string baseUrl)
    : clock_(clock), auth_(options, clock, std::move(baseUrl)), lifecycle_(clock, lifecycleSettings(options)) {
  // seed() runs in the body because it needs clock_, lifecycle_ and lastId_, which are all
  // initialised by then.
  seed(options.seedDeployments);
}

std::string Service::nextId() {
  char buf[32];
  // The pre-increment makes the first id dep-000001. Six digits is only a minimum width, so
  // 1234567 gives dep-1234567, and 32 bytes holds any 64-bit value. Ids supplied to
  // insertDeployment never move lastId_.
  std::snprintf(buf, sizeof buf, "dep-%06llu", static_cast<unsigned long long>(++lastId_));
  return buf;
}

// This is a linear scan that returns the first match in creation order, or null.
Deployment* Service::find(std::string_view id) {
  for (Deployment& d : deployments_) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

void Service::seed(long count) {
  using namespace std::chrono;
  // Seeded records lie in the past, one minute apart, so that every later
  // change is newer than all of them.
  auto base = clock_.wallNow() - minutes(count + 60);
  // With count 3, base is now minus 63 minutes, so the records sit at -63, -62 and -61 minutes,
  // and the newest is still an hour old.
  deployments_.reserve(static_cast<std::size_t>(count));
  for (long i = 1; i <= count; ++i) {
    deployments_.push_back(seededDeployment(i, nextId(), base + minutes(i - 1)));
    // Called once per record, this leaves the newest seeded updatedAt as the latest stamp once the
    // loop ends.
    lifecycle_.stamps().setLatest(deployments_.back().record.text("updatedAt"));
  }
}

void Service::advanceAll() {
  for (Deployment& d : deployments_) lifecycle_.advance(d);
}

int Service::activeCount() const {
  return static_cast<int>(std::count_if(deployments_.begin(), deployments_.end(),
                                        [](const Deployment& d) { return d.active; }));
}

// ---------------------------------------------------------------- routes

bool Service::needsNoToken(const std::vector<std::string>& s) {
  // This must name exactly the two routes that handle() answers before its token check.
  return s.size() == 3 && s[0] == "auth" && s[1] == "device" && (s[2] == "start" || s[2] == "poll");
}

bool Service::acceptsToken(std::string_view authorization) const {
  // auth_ is shared state, so even this read takes the lock; the mutex is mutable for that reason.
  std::lock_guard lock(mutex_);
  return auth_.accepts(authorization);
}

Reply Service::handle(const ApiRequest& request) {
  std::lock_guard lock(mutex_);
  const auto& s = request.segments;
  const std::string& m = request.method;
  // The device-login routes are matched before authorization, so they work without a token, and a
  // wrong method there gets 405 rather than 401.
  if (s.size() == 3 && s[0] == "auth" && s[1] == "device" && s[2] == "start") {
    if (m != "POST") return errorReply(405, "METHOD_NOT_ALLOWED", "use POST");
    return auth_.startDeviceLogin();
  }
  if (s.size() == 3 && s[0] == "auth" && s[1] == "device" && s[2] == "poll") {
    if (m != "GET") return errorReply(405, "METHOD_NOT_ALLOWED", "use GET");
    return auth_.pollDeviceLogin(request);
  }
  // Every other path, unknown ones included, gets 401 without a valid token before it can reach
  // the 404 below.
  if (!auth_.authorized(request.authorization)) return errorReply(401, "AUTHENTICATION_REQUIRED", "sign in again");

  auto methodNotAllowed = [] { return errorReply(405, "METHOD_NOT_ALLOWED", "method not allowed on this path"); };
  if (s.size() == 2 && s[0] == "auth" && s[1] == "whoami") {
    return m == "GET" ? auth_.whoami() : methodNotAllowed();
  }
  if (!s.empty() && s[0] == "deployments") {
    if (s.size() == 1) {
      if (m == "GET") return listDeployments();
      if (m == "POST") return createDeployment(request);
      return methodNotAllowed();
    }
    // s[1] exists because size 1 returned above.
    const std::string& id = s[1];
    if (s.size() == 2) {
      if (m == "GET") return getDeployment(id, request);
      if (m == "DELETE") return destroy(id, request);
      return methodNotAllowed();
    }
    // Four or more segments, or an unknown third segment, fall through to the 404.
    if (s.size() == 3) {
      const std::string& what = s[2];
      if (what == "events") return m == "GET" ? events(id) : methodNotAllowed();
      if (what == "logs") return m == "GET" ? logs(id) : methodNotAllowed();
      if (what == "stop") return m == "POST" ? stop(id, request) : methodNotAllowed();
      if (what == "resume") return m == "POST" ? resume(id, request) : methodNotAllowed();
      if (what == "attach-tests") return m == "POST" ? attachTest(id, request) : methodNotAllowed();
    }
  }
  return errorReply(404, "NOT_FOUND", "no such API path");
}

// ---------------------------------------------------------------- deployments

Reply Service::listDeployments() {
  // Advancing first makes the listed states and the counts match the current clock.
  advanceAll();
  int active = 0;
  int stopped = 0;
  Reply r;
  r.body.reserve(deployments_.size() * 1200 + 128);
  r.body = "{\"deployments\":[";
  bool first = true;
  for (const Deployment& d : deployments_) {
    if (!first) r.body += ',';
    first = false;
    d.record.appendJson(r.body);
    if (d.active) ++active;
    if (d.stopped) ++stopped;
  }
  // total is the vector size, so it can exceed active plus stopped when a deployment is neither.
  r.body += "],\"updatedAt\":";
  // The top-level updatedAt is the lifecycle's latest stamp, not any one record's.
  r.body += quoted(lifecycle_.stamps().latest());
  r.body += ",\"counts\":{\"active\":" + std::to_string(active) + ",\"stopped\":" + std::to_string(stopped) +
            ",\"total\":" + std::to_string(deployments_.size()) + "}}";
  return r;
}

Reply Service::createDeployment(const ApiRequest& request) {
  auto checked = readCreateRequest(request.body);
  // A validation failure is returned as the reply as it stands.
  if (!checked) return checked.error();
  const CreateRequest& c = *checked;
  // The active flags must reflect the clock before the quota check.
  advanceAll();
  // With two active deployments a third create gets 409. Stopped or otherwise inactive ones do not
  // count.
  if (activeCount() >= 2) {
    return errorReply(409, "QUOTA_FULL", "2 active managed cores already exist; stop one before creating another");
  }
  Deployment d = newDeployment(nextId(), c.name);
  Record& r = d.record;
  r.setText("coreImplementation", c.coreImplementation);
  r.setText("coreProfile", c.coreProfile.empty() ? "minimal-sa-lab" : c.coreProfile);
  r.setText("radioSourceCidr", c.radioSourceCidr.empty() ? request.remoteAddr + "/32" : c.radioSourceCidr);
  // A single stamp is shared by createdAt, updatedAt, the first event and the first log line.
  std::string at = lifecycle_.stamps().next();
  r.setText("createdAt", at);
  r.setText("updatedAt", at);
  d.events.push_back(eventJson(at, "api", "queued", "Deployment requested"));
  d.logLines.push_back(logLine(at, "api", "queued", "Deployment requested"));
  lifecycle_.launch(d);
  deployments_.push_back(std::move(d));
  // d was moved from, so the reply reads the stored copy through back().
  return deploymentReply(201, deployments_.back());
}

Reply Service::getDeployment(const std::string& id, const ApiRequest& request) {
  Deployment* d = find(id);
  if (d == nullptr) return notFound(id);
  lifecycle_.advance(*d);
  auto since = request.query.find("updatedAt");
  // A poll whose updatedAt equals the current one gets 204 with no body or content type. Because
  // advance ran first, a clock-driven change still returns the full record.
  if (since != request.query.end() && since->second == d->record.text("updatedAt")) {
    Reply r;
    r.status = 204;
    r.contentType.clear();
    return r;
  }
  return deploymentReply(200, *d);
}

Reply Service::events(const std::string& id) {
  Deployment* d = find(id);
  if (d == nullptr) return notFound(id);
  lifecycle_.advance(*d);
  Reply r;
  // Events are stored as JSON text fragments; none gives {"events":[]}.
  r.body = "{\"events\":[" + core::join(d->events, ",") + "]}";
  return r;
}

Reply Service::logs(const std::string& id) {
  Deployment* d = find(id);
  if (d == nullptr) return notFound(id);
  lifecycle_.advance(*d);
  std::string tail;
  // Each line gets a trailing newline, so lines "a" and "b" give "a\nb\n", which the writer
  // escapes.
  for (const std::string& line : d->logLines) tail += line + "\n";
  Reply r;
  Writer w(r.body, Style::compact);
  w.beginObject();
  w.key("log");
  w.beginObject();
  w.key("tail");
  w.string(tail);
  w.endObject();
  w.endObject();
  w.finish();
  return r;
}

Reply Service::stop(const std::string& id, const ApiRequest& request) {
  Deployment* d = find(id);
  // An unknown id gives 404 before the confirmation check, and a lifecycle refusal becomes 409
  // with its message.
  if (d == nullptr) return notFound(id);
  if (!confirmed(request.body, "confirmStop")) {
    return errorReply(400, "CONFIRMATION_REQUIRED", "send {\"confirmStop\":true} to stop this deployment");
  }
  if (auto started = lifecycle_.stop(*d); !started) return invalidState(started.error());
  return deploymentReply(200, *d);
}

Reply Service::resume(const std::string& id, const ApiRequest& request) {
  Deployment* d = find(id);
  if (d == nullptr) return notFound(id);
  if (!confirmed(request.body, "confirmBillableLaunch")) {
    return errorReply(400, "CONFIRMATION_REQUIRED",
                      "send {\"confirmBillableLaunch\":true} to resume this billable deployment");
  }
  if (auto resumed = lifecycle_.resume(*d); !resumed) return invalidState(resumed.error());
  return deploymentReply(200, *d);
}

Reply Service::attachTest(const std::string& id, const ApiRequest& request) {
  Deployment* d = find(id);
  if (d == nullptr) return notFound(id);
  if (!confirmed(request.body, "confirmAttachTest")) {
    return errorReply(400, "CONFIRMATION_REQUIRED", "send {\"confirmAttachTest\":true} to run the attach test");
  }
  if (auto started = lifecycle_.attachTest(*d); !started) return invalidState(started.error());
  return deploymentReply(200, *d);
}

Reply Service::destroy(const std::string& id, const ApiRequest& request) {
  // An iterator is needed for erase, which shifts later entries and keeps creation order. id
  // refers into the request's segments, so it stays valid for the reply after the erase.
  auto it = std::find_if(deployments_.begin(), deployments_.end(),
                         [&](const Deployment& d) { return d.id == id; });
  if (it == deployments_.end()) return notFound(id);
  if (!confirmed(request.body, "confirmDelete")) {
    return errorReply(400, "CONFIRMATION_REQUIRED", "send {\"confirmDelete\":true} to delete this deployment");
  }
  deployments_.erase(it);
  // deletedAt is a fresh stamp taken after removal.
  std::string at = lifecycle_.stamps().next();
  Reply r;
  Writer w(r.body, Style::compact);
  w.beginObject();
  w.key("deploymentId");
  w.string(id);
  w.key("deletedAt");
  w.string(at);
  w.endObject();
  w.finish();
  return r;
}

// ---------------------------------------------------------------- pages

Reply Service::devicePage(std::string_view userCode) {
  // Pages do not pass through handle(), so they take the lock themselves.
  std::lock_guard lock(mutex_);
  return auth_.waiting(userCode) ? approvalPage(userCode) : unknownCodePage(userCode);
}

Reply Service::approveDevicePage(std::string_view userCode) {
  std::lock_guard lock(mutex_);
  return auth_.approve(userCode) ? approvedPage() : approvalRefusedPage();
}

Reply Service::dashboardPage(std::string_view id) {
  std::lock_guard lock(mutex_);
  Deployment* d = find(id);
  if (d == nullptr) return dashboardNotFoundPage(id);
  // Advance before rendering so the page shows the current stage.
  lifecycle_.advance(*d);
  return sim::dashboardPage(*d);
}

// ---------------------------------------------------------------- control

Reply Service::insertDeployment(std::string_view body) {
  // Parsing before locking lets a malformed body be refused with 400 without holding the mutex.
  // Each member keeps its raw JSON text.
  auto members = parseObjectMembers(body);
  if (!members) return errorReply(400, "INVALID_REQUEST", members.error().message);
  std::lock_guard lock(mutex_);
  bool simulate = false;
  std::optional<std::string> id;
  std::vector<std::string> events;
  std::optional<std::string> logTail;
  std::vector<std::pair<std::string, std::string>> keys;
  for (auto& [key, raw] : *members) {
    if (key == "simulate") {
      // Only a bare true counts; the string "true" leaves simulate false.
      simulate = core::trim(raw) == "true";
    } else if (key == "events") {
      // Not a record key: seeds the events reply.
      auto value = core::json::parse(raw);
      if (!value || value->array() == nullptr) return errorReply(400, "INVALID_REQUEST", "events must be an array");
      // Re-encoding stores each event as JSON text, in the same form as the events that
      // createDeployment adds.
      for (const auto& item : *value->array()) events.push_back(core::json::encode(item));
    } else if (key == "logTail") {
      auto value = core::json::parse(raw);
      if (!value || value->string() == nullptr) return errorReply(400, "INVALID_REQUEST", "logTail must be a string");
      logTail = *value->string();
    } else {
      // A string id names the deployment. Any id, including a non-string one, is still passed to
      // setRaw like every other record key.
      if (key == "id") {
        auto value = core::json::parse(raw);
        if (value && value->string() != nullptr) id = *value->string();
      }
      keys.emplace_back(key, raw);
    }
  }
  // Without a usable id a fresh nextId() is used.
  std::string theId = id ? *id : nextId();
  Deployment d = newDeployment(theId, "sim-" + theId);
  // The stamps are set before the raw keys, so a body that supplies createdAt or updatedAt wins.
  std::string at = lifecycle_.stamps().next();
  d.record.setText("createdAt", at);
  d.record.setText("updatedAt", at);
  for (auto& [key, raw] : keys) d.record.setRaw(key, raw);
  d.simulate = simulate;
  d.events = std::move(events);
  if (logTail) {
    std::string_view rest = *logTail;
    // This splits on newlines without adding a trailing empty line: "a\nb\n" gives a and b, while
    // "a\n\nb" keeps the empty middle line.
    while (!rest.empty()) {
      std::size_t nl = rest.find('\n');
      d.logLines.emplace_back(rest.substr(0, nl));
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
  }
  refresh(d);
  if (simulate) lifecycle_.inferOperation(d);
  // An existing id is replaced wholesale in its own position and answered with 200; a new one is
  // appended and answered with 201.
  Deployment* existing = id ? find(*id) : nullptr;
  if (existing != nullptr) {
    *existing = std::move(d);
    return deploymentReply(200, *existing);
  }
  deployments_.push_back(std::move(d));
  return deploymentReply(201, deployments_.back());
}

Reply Service::expireTokens(std::string_view body) {
  // An empty body counts as {}, which expires every token.
  auto value = core::json::parse(body.empty() ? std::string_view("{}") : body);
  if (!value || value->object() == nullptr) return errorReply(400, "INVALID_REQUEST", "body must be a JSON object");
  std::lock_guard lock(mutex_);
  const core::json::Value* member = value->find("token");
  // A missing token member expires all tokens and a string expires one. Anything else, null
  // included, gets 400.
  if (member == nullptr) {
    auth_.expireAll();
  } else if (const std::string* token = member->string()) {
    auth_.expire(*token);
  } else {
    return errorReply(400, "INVALID_REQUEST", "token must be a string");
  }
  Reply r;
  r.body = R"({"expired":true})";
  return r;
}

Reply Service::approveUserCode(std::string_view body) {
  auto value = core::json::parse(body);
  const core::json::Value* member = value ? value->find("userCode") : nullptr;
  const std::string* code = member != nullptr ? member->string() : nullptr;
  // A missing or non-string userCode gets 400, and a code with no waiting login gets 404.
  if (code == nullptr) return errorReply(400, "INVALID_REQUEST", "send {\"userCode\": \"ABCD-EFGH\"}");
  std::lock_guard lock(mutex_);
  if (!auth_.approve(*code)) return errorReply(404, "NOT_FOUND", "no login is waiting for that user code");
  Reply r;
  r.body = R"({"approved":true})";
  return r;
}

}  // namespace sim
