#include "sim/service.h"

#include <algorithm>
#include <cstdio>

#include "core/json.h"
#include "core/text.h"

namespace sim {

namespace {

using core::json::Style;
using core::json::Writer;

constexpr std::string_view kRegion = "us-east-1";
constexpr std::string_view kProvider = "aws-cli";
constexpr std::size_t kLogLines = 60;

const std::vector<Step> kLaunch = {
    {0, "queued", "queued", "Launch queued"},
    {10, "running", "creating_network", "Creating VPC, subnet and security group in us-east-1"},
    {40, "running", "launching_aws_instance", "Launching t3.small in us-east-1"},
    {120, "running", "installing_core", "Installing the 5G core (minimal-sa-lab)"},
    {240, "running", "checking_hosted_status", "Checking hosted core status"},
    {300, "succeeded", "provider_infrastructure_ready", "Core is ready"},
};
const std::vector<Step> kResume = {
    {0, "queued", "queued", "Resume queued"},
    {5, "running", "launching_aws_instance", "Starting the stopped t3.small instance in us-east-1"},
    {60, "running", "checking_hosted_status", "Checking hosted core status"},
    {120, "succeeded", "provider_infrastructure_ready", "Core is ready"},
};
const std::vector<Step> kAttach = {
    {0, "queued", "queued", "Attach test queued"},
    {5, "running", "starting_ueransim", "Starting UERANSIM gNB and UE"},
    {20, "running", "registering_ue", "Registering UE imsi-001010000000001"},
    {40, "running", "establishing_pdu_session", "Establishing PDU session"},
    {60, "succeeded", "attach_verified", "UE attached and PDU session established"},
};
const std::vector<Step> kStop = {
    {0, "running", "stopping_aws_instance", "Stopping the t3.small instance"},
    {60, "succeeded", "stopped", "Instance stopped; storage retained"},
};
const std::vector<Step> kNone;

std::string lifecycleJson(std::string_view label, std::string_view detail, std::string_view tone) {
  std::string out;
  Writer w(out, Style::compact);
  w.beginObject();
  w.key("label");
  w.string(label);
  w.key("detail");
  w.string(detail);
  w.key("tone");
  w.string(tone);
  w.endObject();
  w.finish();
  return out;
}

std::string endpointsJson(bool up) {
  std::string out;
  Writer w(out, Style::compact);
  w.beginObject();
  w.key("amfN2");
  w.string(up ? "10.0.1.10:38412" : "");
  w.key("upfN3");
  w.string(up ? "10.0.1.10:2152" : "");
  w.endObject();
  w.finish();
  return out;
}

std::string receiptJson(std::string_view id) {
  // A stable, plausible instance id derived from the deployment id.
  std::uint64_t h = 1469598103934665603ull;
  for (char c : id) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  char instance[32];
  std::snprintf(instance, sizeof instance, "i-0%016llx", static_cast<unsigned long long>(h));
  std::string out;
  Writer w(out, Style::compact);
  w.beginObject();
  w.key("instanceId");
  w.string(instance);
  w.key("instanceType");
  w.string("t3.small");
  w.key("region");
  w.string(kRegion);
  w.key("volume");
  w.string("30 GiB gp3");
  w.endObject();
  w.finish();
  return out;
}

std::string verificationJson() {
  std::string out;
  Writer w(out, Style::compact);
  w.beginObject();
  w.key("ue");
  w.string("imsi-001010000000001");
  w.key("pduSession");
  w.string("established");
  w.key("pingMs");
  w.number(23.4);
  w.endObject();
  w.finish();
  return out;
}

std::string eventJson(std::string_view at, std::string_view source, std::string_view stage, std::string_view message) {
  std::string out;
  Writer w(out, Style::compact);
  w.beginObject();
  w.key("at");
  w.string(at);
  w.key("source");
  w.string(source);
  w.key("stage");
  w.string(stage);
  w.key("message");
  w.string(message);
  w.endObject();
  w.finish();
  return out;
}

/// True when `body` is a JSON object whose `key` is the literal true.
bool confirmed(std::string_view body, std::string_view key) {
  auto value = core::json::parse(body);
  if (!value) return false;
  const auto* object = std::get_if<core::json::Object>(&value->data);
  if (object == nullptr) return false;
  auto it = object->find(std::string(key));
  if (it == object->end()) return false;
  const bool* b = std::get_if<bool>(&it->second.data);
  return b != nullptr && *b;
}

std::string htmlPage(std::string_view title, std::string_view bodyHtml) {
  std::string out = "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>";
  out += escapeHtml(title);
  out += "</title></head>\n<body>\n";
  out += bodyHtml;
  out += "\n</body></html>\n";
  return out;
}

Reply html(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.contentType = "text/html; charset=utf-8";
  return r;
}

}  // namespace

const std::vector<Step>& schedule(Operation operation) {
  switch (operation) {
    case Operation::launch: return kLaunch;
    case Operation::resume: return kResume;
    case Operation::attach: return kAttach;
    case Operation::stop: return kStop;
    case Operation::none: break;
  }
  return kNone;
}

Reply errorReply(int status, std::string_view code, std::string_view message) {
  Reply r;
  r.status = status;
  Writer w(r.body, Style::compact);
  w.beginObject();
  w.key("code");
  w.string(code);
  w.key("message");
  w.string(message);
  w.endObject();
  w.finish();
  return r;
}

// ---------------------------------------------------------------- text helpers

std::string percentDecode(std::string_view text, bool plusIsSpace) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::map<std::string, std::string> parseQuery(std::string_view query) {
  std::map<std::string, std::string> params;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string key = percentDecode(pair.substr(0, eq), true);
    std::string value = eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1), true);
    params[key] = value;
  }
  return params;
}

std::string escapeHtml(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// ---------------------------------------------------------------- service

Service::Service(const Options& options, const core::Clock& clock, std::string baseUrl)
    : options_(options), clock_(clock), baseUrl_(std::move(baseUrl)), tokens_(options.tokens) {
  seed(options.seedDeployments);
}

std::string Service::stamp() {
  using namespace std::chrono;
  std::int64_t ms = duration_cast<milliseconds>(clock_.wallNow().time_since_epoch()).count();
  ms = std::max(ms, lastStampMs_ + 1);
  lastStampMs_ = ms;
  lastChange_ = formatTimestamp(system_clock::time_point(milliseconds(ms)));
  return lastChange_;
}

std::string Service::randomHex(std::size_t bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes; i += 4) {
    std::uint32_t word = random_();
    for (std::size_t k = 0; k < 4 && i + k < bytes; ++k) {
      unsigned byte = (word >> (8 * k)) & 0xFF;
      out += digits[byte >> 4];
      out += digits[byte & 0xF];
    }
  }
  return out;
}

std::string Service::randomUserCode() {
  // Letters only, without vowels or look-alikes, so a code is easy to read aloud.
  static constexpr std::string_view letters = "BCDFGHJKLMNPQRSTVWXZ";
  std::string code;
  for (int i = 0; i < 8; ++i) {
    if (i == 4) code += '-';
    code += letters[random_() % letters.size()];
  }
  return code;
}

std::string Service::nextId() {
  char buf[32];
  std::snprintf(buf, sizeof buf, "dep-%06llu", static_cast<unsigned long long>(++lastId_));
  return buf;
}

Service::Deployment* Service::find(std::string_view id) {
  for (Deployment& d : deployments_) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

Service::Deployment Service::newDeployment(std::string id, std::string name) {
  Deployment d;
  Record& r = d.record;
  r.setText("id", id);
  r.setText("name", name);
  r.setText("region", kRegion);
  r.setText("provider", kProvider);
  r.setText("coreImplementation", "fivegc");
  r.setText("coreProfile", "minimal-sa-lab");
  r.setText("state", "pending");
  r.setText("serviceStatus", "pending");
  r.setText("createdAt", "");
  r.setText("updatedAt", "");
  r.setText("radioSourceCidr", "");
  r.setRaw("endpoints", endpointsJson(false));
  r.setRaw("lifecycle", lifecycleJson("Pending", "", "neutral"));
  r.setRaw("providerJob", "null");
  r.setRaw("attachTestJob", "null");
  r.setBool("attachVerified", false);
  return d;
}

void Service::seed(long count) {
  using namespace std::chrono;
  // Seeded records lie in the past, one minute apart, so that every later
  // change is newer than all of them.
  auto base = clock_.wallNow() - minutes(count + 60);
  for (long i = 1; i <= count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "lab-%04ld", i);
    Deployment d = newDeployment(nextId(), name);
    Record& r = d.record;
    auto created = base + minutes(i - 1);
    std::string createdAt = formatTimestamp(created);
    std::string readyAt = formatTimestamp(created + seconds(20));
    std::string updatedAt = formatTimestamp(created + seconds(40));
    r.setText("coreImplementation", i % 3 == 0 ? "free5gc" : "fivegc");
    r.setText("createdAt", createdAt);
    r.setText("updatedAt", updatedAt);
    r.setText("radioSourceCidr", "198.51.100." + std::to_string(i % 250 + 1) + "/32");
    r.setRaw("providerReceipt", receiptJson(r.text("id")));
    d.events.push_back(eventJson(createdAt, "api", "queued", "Deployment requested"));
    d.events.push_back(eventJson(readyAt, "provider", "provider_infrastructure_ready", "Core is ready"));
    bool verified = i % 4 == 0;
    if (verified) {
      r.setJob("attachTestJob", Job{"succeeded", "attach_verified", "UE attached and PDU session established", ""});
      r.setBool("attachVerified", true);
      r.setRaw("verification", verificationJson());
      d.events.push_back(eventJson(readyAt, "attach-test", "attach_verified", "UE attached and PDU session established"));
    }
    d.logLines.push_back(createdAt + " api [queued] Deployment requested");
    d.logLines.push_back(readyAt + " provider [provider_infrastructure_ready] Core is ready");
    if (i == 1) {
      // The one active core of a seeded service.
      r.setText("state", verified ? "attach_verified" : "provider_infrastructure_ready");
      r.setText("serviceStatus", "running");
      r.setRaw("endpoints", endpointsJson(true));
      r.setRaw("lifecycle", lifecycleJson("Ready", "Core running; attach test not run yet", "success"));
      r.setJob("providerJob", Job{"succeeded", "provider_infrastructure_ready", "Core is ready", ""});
    } else {
      r.setText("state", "stopped");
      r.setText("serviceStatus", "stopped");
      r.setRaw("lifecycle", lifecycleJson("Stopped", "Instance stopped; storage retained", "neutral"));
      r.setJob("providerJob", Job{"succeeded", "stopped", "Instance stopped; storage retained", ""});
      d.events.push_back(eventJson(updatedAt, "provider", "stopped", "Instance stopped; storage retained"));
      d.logLines.push_back(updatedAt + " provider [stopped] Instance stopped; storage retained");
    }
    refresh(d);
    deployments_.push_back(std::move(d));
    lastChange_ = updatedAt;
  }
}

// ---------------------------------------------------------------- lifecycle

void Service::note(Deployment& d, std::string_view source, std::string_view stage, std::string_view message) {
  std::string at = stamp();
  d.record.setText("updatedAt", at);
  d.events.push_back(eventJson(at, source, stage, message));
  d.logLines.push_back(at + " " + std::string(source) + " [" + std::string(stage) + "] " + std::string(message));
  if (d.logLines.size() > kLogLines) d.logLines.erase(d.logLines.begin(), d.logLines.end() - kLogLines);
  refresh(d);
}

void Service::refresh(Deployment& d) const {
  d.id = d.record.text("id");
  d.active = isActive(d);
  d.stopped = d.record.text("serviceStatus") == "stopped";
}

void Service::applyStep(Deployment& d, Operation operation, const Step& step) {
  Record& r = d.record;
  bool last = step.status == "succeeded";
  Job job{std::string(step.status), std::string(step.stage), std::string(step.message), ""};
  switch (operation) {
    case Operation::launch:
    case Operation::resume:
      r.setJob("providerJob", job);
      if (last) {
        r.setText("state", "provider_infrastructure_ready");
        r.setText("serviceStatus", "running");
        r.setRaw("endpoints", endpointsJson(true));
        r.setRaw("providerReceipt", receiptJson(r.text("id")));
        r.setRaw("lifecycle", lifecycleJson("Ready", "Core running; attach test not run yet", "success"));
      } else {
        bool launch = operation == Operation::launch;
        r.setText("state", launch ? "provisioning" : "resuming");
        r.setText("serviceStatus", launch ? "provisioning" : "starting");
        r.setRaw("lifecycle", lifecycleJson(launch ? "Launching" : "Resuming", step.message, "progress"));
      }
      note(d, "provider", step.stage, step.message);
      break;
    case Operation::attach:
      r.setJob("attachTestJob", job);
      if (last) {
        r.setBool("attachVerified", true);
        r.setText("state", "attach_verified");
        r.setRaw("verification", verificationJson());
        r.setRaw("lifecycle", lifecycleJson("Attach verified", step.message, "success"));
      } else {
        r.setRaw("lifecycle", lifecycleJson("Testing attach", step.message, "progress"));
      }
      note(d, "attach-test", step.stage, step.message);
      break;
    case Operation::stop:
      r.setJob("providerJob", job);
      if (last) {
        r.setText("state", "stopped");
        r.setText("serviceStatus", "stopped");
        r.setRaw("endpoints", endpointsJson(false));
        r.setRaw("lifecycle", lifecycleJson("Stopped", step.message, "neutral"));
      } else {
        r.setText("state", "stopping");
        r.setText("serviceStatus", "stopping");
        r.setRaw("lifecycle", lifecycleJson("Stopping", step.message, "progress"));
      }
      note(d, "provider", step.stage, step.message);
      break;
    case Operation::none:
      break;
  }
  if (last) d.operation = Operation::none;
}

void Service::failStep(Deployment& d, Operation operation, const Step& step) {
  Record& r = d.record;
  std::string error = "simulated failure at " + std::string(step.stage);
  Job job{"failed", std::string(step.stage), std::string(step.message), error};
  if (operation == Operation::attach) {
    r.setJob("attachTestJob", job);
    r.setRaw("lifecycle", lifecycleJson("Attach failed", error, "danger"));
    note(d, "attach-test", step.stage, error);
  } else {
    r.setJob("providerJob", job);
    r.setText("state", "failed");
    r.setText("serviceStatus", "failed");
    r.setRaw("lifecycle", lifecycleJson("Failed", error, "danger"));
    note(d, "provider", step.stage, error);
  }
  d.operation = Operation::none;
}

void Service::advance(Deployment& d) {
  if (d.operation == Operation::none || d.halted) return;
  const std::vector<Step>& steps = schedule(d.operation);
  bool frozen = !d.simulate;
  double elapsed = std::chrono::duration<double>(clock_.now() - d.operationStart).count() * options_.timeScale;
  while (d.operation != Operation::none && !d.halted && d.stepsApplied < steps.size()) {
    const Step& step = steps[d.stepsApplied];
    // The first step of an operation is applied when it is asked for; a
    // frozen record takes no step after that.
    if (d.stepsApplied > 0 && (frozen || step.at > elapsed)) break;
    Operation operation = d.operation;
    ++d.stepsApplied;
    if (!options_.faults.failStage.empty() && step.stage == options_.faults.failStage) {
      failStep(d, operation, step);
      break;
    }
    applyStep(d, operation, step);
    if (!options_.faults.stallStage.empty() && step.stage == options_.faults.stallStage &&
        step.status != "succeeded") {
      d.halted = true;
    }
  }
}

void Service::advanceAll() {
  for (Deployment& d : deployments_) advance(d);
}

void Service::start(Deployment& d, Operation operation) {
  d.operation = operation;
  d.operationStart = clock_.now();
  d.stepsApplied = 0;
  d.halted = false;
  advance(d);
}

void Service::resumeInPlace(Deployment& d) {
  // "Resume" of an operation that is still under way: the worker picks the
  // current step up again, which shows as a fresh event and update time.
  auto job = d.record.job("providerJob");
  std::string stage = job ? job->stage : "queued";
  note(d, "provider", stage, "Provisioning worker resumed at " + stage);
  if (d.operation != Operation::none && d.stepsApplied > 0 && !d.halted) {
    const Step& current = schedule(d.operation)[d.stepsApplied - 1];
    using namespace std::chrono;
    d.operationStart = clock_.now() - duration_cast<steady_clock::duration>(duration<double>(current.at / options_.timeScale));
  }
}

void Service::inferOperation(Deployment& d) {
  // A record inserted with "simulate": true carries on from the job it shows.
  d.operation = Operation::none;
  d.stepsApplied = 0;
  auto place = [&](Operation op, const Job& job) {
    const std::vector<Step>& steps = schedule(op);
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (steps[i].stage == job.stage && steps[i].status != "succeeded") {
        d.operation = op;
        d.stepsApplied = i + 1;
        using namespace std::chrono;
        d.operationStart = clock_.now() - duration_cast<steady_clock::duration>(duration<double>(steps[i].at / options_.timeScale));
        return true;
      }
    }
    return false;
  };
  auto provider = d.record.job("providerJob");
  if (provider && (provider->status == "queued" || provider->status == "running")) {
    if (place(Operation::stop, *provider) || place(Operation::launch, *provider)) return;
  }
  auto attach = d.record.job("attachTestJob");
  if (attach && (attach->status == "queued" || attach->status == "running")) place(Operation::attach, *attach);
}

bool Service::isActive(const Deployment& d) const {
  const Record& r = d.record;
  if (r.text("provider") != kProvider) return false;
  auto job = r.job("providerJob");
  if (!job || job->stage == "stopped") return false;
  std::string state = r.text("state");
  return job->status == "queued" || job->status == "running" || state == "provider_infrastructure_ready" ||
         state == "attach_verified";
}

int Service::activeCount() const {
  return static_cast<int>(std::count_if(deployments_.begin(), deployments_.end(),
                                        [](const Deployment& d) { return d.active; }));
}

Reply Service::deploymentReply(int status, const Deployment& d) const {
  Reply r;
  r.status = status;
  r.body = "{\"deployment\":";
  d.record.appendJson(r.body);
  r.body += '}';
  return r;
}

// ---------------------------------------------------------------- requests

bool Service::authorized(std::string_view authorization) {
  auto& expireAfter = options_.faults.expireTokensAfter;
  if (expireAfter && !tokensExpiredByFault_ && authenticatedRequests_ >= *expireAfter) {
    // Every token known now stops working; a later device login still
    // issues one that works, so a client can recover by signing in again.
    tokens_.clear();
    tokensExpiredByFault_ = true;
  }
  constexpr std::string_view scheme = "bearer ";
  if (authorization.size() <= scheme.size()) return false;
  if (!core::equalsIgnoreCase(authorization.substr(0, scheme.size()), scheme)) return false;
  std::string_view token = core::trim(authorization.substr(scheme.size()));
  if (std::find(tokens_.begin(), tokens_.end(), token) == tokens_.end()) return false;
  ++authenticatedRequests_;
  return true;
}

Reply Service::handle(const ApiRequest& request) {
  std::lock_guard lock(mutex_);
  const auto& s = request.segments;
  const std::string& m = request.method;
  if (s.size() == 3 && s[0] == "auth" && s[1] == "device" && s[2] == "start") {
    if (m != "POST") return errorReply(405, "METHOD_NOT_ALLOWED", "use POST");
    return startDeviceLogin();
  }
  if (s.size() == 3 && s[0] == "auth" && s[1] == "device" && s[2] == "poll") {
    if (m != "GET") return errorReply(405, "METHOD_NOT_ALLOWED", "use GET");
    return pollDeviceLogin(request);
  }
  if (!authorized(request.authorization)) return errorReply(401, "AUTHENTICATION_REQUIRED", "sign in again");

  auto methodNotAllowed = [] { return errorReply(405, "METHOD_NOT_ALLOWED", "method not allowed on this path"); };
  if (s.size() == 2 && s[0] == "auth" && s[1] == "whoami") {
    return m == "GET" ? whoami() : methodNotAllowed();
  }
  if (!s.empty() && s[0] == "deployments") {
    if (s.size() == 1) {
      if (m == "GET") return listDeployments();
      if (m == "POST") return createDeployment(request);
      return methodNotAllowed();
    }
    const std::string& id = s[1];
    if (s.size() == 2) {
      if (m == "GET") return getDeployment(id, request);
      if (m == "DELETE") return destroy(id, request);
      return methodNotAllowed();
    }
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

Reply Service::startDeviceLogin() {
  using namespace std::chrono;
  std::string deviceCode = randomHex(32);
  std::string userCode = randomUserCode();
  logins_[deviceCode] = DeviceLogin{userCode, clock_.now() + minutes(10), 0, false};
  Reply r;
  Writer w(r.body, Style::compact);
  w.beginObject();
  w.key("deviceCode");
  w.string(deviceCode);
  w.key("userCode");
  w.string(userCode);
  w.key("verificationUriComplete");
  w.string(baseUrl_ + "/device?user_code=" + userCode);
  w.key("expiresAt");
  w.string(formatTimestamp(clock_.wallNow() + minutes(10)));
  w.key("intervalSeconds");
  w.integer(options_.loginInterval);
  w.endObject();
  w.finish();
  return r;
}

Reply Service::pollDeviceLogin(const ApiRequest& request) {
  auto code = request.query.find("deviceCode");
  auto it = code == request.query.end() ? logins_.end() : logins_.find(code->second);
  if (it == logins_.end()) return errorReply(400, "INVALID_DEVICE_CODE", "unknown device code");
  DeviceLogin& login = it->second;
  if (clock_.now() >= login.expiresAt) {
    logins_.erase(it);
    return errorReply(400, "DEVICE_CODE_EXPIRED", "the device code has expired; start a new login");
  }
  if (!login.approved && options_.autoApprove && login.pendingPolls >= *options_.autoApprove) login.approved = true;
  if (!login.approved) {
    ++login.pendingPolls;
    Reply r;
    r.body = R"({"status":"pending"})";
    return r;
  }
  std::string token = "zqv_" + randomHex(24);
  tokens_.push_back(token);
  logins_.erase(it);  // a code yields one token only
  Reply r;
  Writer w(r.body, Style::compact);
  w.beginObject();
  w.key("status");
  w.string("approved");
  w.key("token");
  w.beginObject();
  w.key("bearerToken");
  w.string(token);
  w.endObject();
  w.endObject();
  w.finish();
  return r;
}

Reply Service::whoami() const {
  Reply r;
  Writer w(r.body, Style::compact);
  w.beginObject();
  w.key("ownerId");
  w.string("owner-demo");
  w.key("actorId");
  w.string("actor-demo");
  w.key("email");
  if (options_.noEmail) {
    w.null();
  } else {
    w.string("dev@example.test");
  }
  w.key("authMethod");
  w.string("device_code");
  w.key("scopes");
  w.beginArray();
  w.string("deployments:read");
  w.string("deployments:write");
  w.endArray();
  w.endObject();
  w.finish();
  return r;
}

Reply Service::listDeployments() {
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
  r.body += "],\"updatedAt\":";
  r.body += quoted(lastChange_);
  r.body += ",\"counts\":{\"active\":" + std::to_string(active) + ",\"stopped\":" + std::to_string(stopped) +
            ",\"total\":" + std::to_string(deployments_.size()) + "}}";
  return r;
}

Reply Service::createDeployment(const ApiRequest& request) {
  auto body = core::json::parse(request.body);
  if (!body) return errorReply(400, "INVALID_REQUEST", "request body must be a JSON object");
  const auto* object = std::get_if<core::json::Object>(&body->data);
  if (object == nullptr) return errorReply(400, "INVALID_REQUEST", "request body must be a JSON object");
  auto textField = [&](const char* key) -> std::optional<std::string> {
    auto it = object->find(key);
    if (it == object->end() || it->second.isNull()) return std::string();
    if (const auto* s = std::get_if<std::string>(&it->second.data)) return *s;
    return std::nullopt;
  };
  auto name = textField("name");
  auto core = textField("coreImplementation");
  auto profile = textField("coreProfile");
  auto cidr = textField("radioSourceCidr");
  if (!name || core::isBlank(*name)) return errorReply(400, "INVALID_REQUEST", "name is required");
  if (!core || (*core != "fivegc" && *core != "free5gc")) {
    return errorReply(400, "INVALID_REQUEST", "coreImplementation must be fivegc or free5gc");
  }
  auto managed = object->find("managedAws");
  if (managed == object->end() || managed->second != core::json::Value(true)) {
    return errorReply(400, "INVALID_REQUEST", "managedAws must be true");
  }
  if (!profile || !cidr) return errorReply(400, "INVALID_REQUEST", "coreProfile and radioSourceCidr must be texts");
  advanceAll();
  if (activeCount() >= 2) {
    return errorReply(409, "QUOTA_FULL", "2 active managed cores already exist; stop one before creating another");
  }
  Deployment d = newDeployment(nextId(), *name);
  Record& r = d.record;
  r.setText("coreImplementation", *core);
  r.setText("coreProfile", profile->empty() ? "minimal-sa-lab" : *profile);
  r.setText("radioSourceCidr", cidr->empty() ? request.remoteAddr + "/32" : *cidr);
  std::string at = stamp();
  r.setText("createdAt", at);
  r.setText("updatedAt", at);
  d.events.push_back(eventJson(at, "api", "queued", "Deployment requested"));
  d.logLines.push_back(at + " api [queued] Deployment requested");
  start(d, Operation::launch);
  deployments_.push_back(std::move(d));
  return deploymentReply(201, deployments_.back());
}

Reply Service::getDeployment(const std::string& id, const ApiRequest& request) {
  Deployment* d = find(id);
  if (d == nullptr) return errorReply(404, "NOT_FOUND", "deployment " + id + " not found");
  advance(*d);
  auto since = request.query.find("updatedAt");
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
  if (d == nullptr) return errorReply(404, "NOT_FOUND", "deployment " + id + " not found");
  advance(*d);
  Reply r;
  r.body = "{\"events\":[" + core::join(d->events, ",") + "]}";
  return r;
}

Reply Service::logs(const std::string& id) {
  Deployment* d = find(id);
  if (d == nullptr) return errorReply(404, "NOT_FOUND", "deployment " + id + " not found");
  advance(*d);
  std::string tail;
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
  if (d == nullptr) return errorReply(404, "NOT_FOUND", "deployment " + id + " not found");
  if (!confirmed(request.body, "confirmStop")) {
    return errorReply(400, "CONFIRMATION_REQUIRED", "send {\"confirmStop\":true} to stop this deployment");
  }
  advance(*d);
  auto job = d->record.job("providerJob");
  if (d->record.text("serviceStatus") == "stopped" || (job && job->stage == "stopped")) {
    return errorReply(409, "INVALID_STATE", "deployment " + id + " is already stopped");
  }
  if (job && job->stage == "stopping_aws_instance" && job->status != "failed") {
    return errorReply(409, "INVALID_STATE", "deployment " + id + " is already stopping");
  }
  start(*d, Operation::stop);
  return deploymentReply(200, *d);
}

Reply Service::resume(const std::string& id, const ApiRequest& request) {
  Deployment* d = find(id);
  if (d == nullptr) return errorReply(404, "NOT_FOUND", "deployment " + id + " not found");
  if (!confirmed(request.body, "confirmBillableLaunch")) {
    return errorReply(400, "CONFIRMATION_REQUIRED",
                      "send {\"confirmBillableLaunch\":true} to resume this billable deployment");
  }
  advance(*d);
  auto job = d->record.job("providerJob");
  bool inProgress = job && (job->status == "queued" || job->status == "running");
  if (inProgress && job->stage == "stopping_aws_instance") {
    return errorReply(409, "INVALID_STATE", "deployment " + id + " is stopping; resume it once stopped");
  }
  if (inProgress) {
    resumeInPlace(*d);
    return deploymentReply(200, *d);
  }
  bool stopped = d->record.text("serviceStatus") == "stopped" || (job && job->stage == "stopped");
  bool failed = job && job->status == "failed";
  if (!stopped && !failed) return errorReply(409, "INVALID_STATE", "deployment " + id + " is already running");
  d->record.setBool("attachVerified", false);
  d->record.setRaw("verification", "null");
  start(*d, Operation::resume);
  return deploymentReply(200, *d);
}

Reply Service::attachTest(const std::string& id, const ApiRequest& request) {
  Deployment* d = find(id);
  if (d == nullptr) return errorReply(404, "NOT_FOUND", "deployment " + id + " not found");
  if (!confirmed(request.body, "confirmAttachTest")) {
    return errorReply(400, "CONFIRMATION_REQUIRED", "send {\"confirmAttachTest\":true} to run the attach test");
  }
  advance(*d);
  std::string state = d->record.text("state");
  auto provider = d->record.job("providerJob");
  auto attach = d->record.job("attachTestJob");
  bool ready = state == "provider_infrastructure_ready" || state == "attach_verified";
  bool providerBusy = provider && (provider->status == "queued" || provider->status == "running");
  bool attachBusy = attach && (attach->status == "queued" || attach->status == "running");
  if (!ready || providerBusy) return errorReply(409, "INVALID_STATE", "deployment " + id + " is not ready");
  if (attachBusy) return errorReply(409, "INVALID_STATE", "an attach test is already running on " + id);
  d->record.setBool("attachVerified", false);
  d->record.setText("state", "provider_infrastructure_ready");
  d->record.setRaw("verification", "null");
  start(*d, Operation::attach);
  return deploymentReply(200, *d);
}

Reply Service::destroy(const std::string& id, const ApiRequest& request) {
  auto it = std::find_if(deployments_.begin(), deployments_.end(),
                         [&](const Deployment& d) { return d.id == id; });
  if (it == deployments_.end()) return errorReply(404, "NOT_FOUND", "deployment " + id + " not found");
  if (!confirmed(request.body, "confirmDelete")) {
    return errorReply(400, "CONFIRMATION_REQUIRED", "send {\"confirmDelete\":true} to delete this deployment");
  }
  deployments_.erase(it);
  std::string at = stamp();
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
  std::lock_guard lock(mutex_);
  bool known = std::any_of(logins_.begin(), logins_.end(), [&](const auto& entry) {
    return entry.second.userCode == userCode && clock_.now() < entry.second.expiresAt;
  });
  if (!known) {
    return html(404, htmlPage("Unknown code", "<h1>Unknown or expired code</h1>\n<p>The code <code>" +
                                                  escapeHtml(userCode) + "</code> is not waiting for approval.</p>"));
  }
  std::string code = escapeHtml(userCode);
  return html(200, htmlPage("Approve zqv sign-in",
                            "<h1>Approve sign-in</h1>\n<p>Confirm that this code matches the one in your terminal: "
                            "<strong>" + code + "</strong></p>\n"
                            "<form method=\"post\" action=\"/device/approve\">\n"
                            "<input type=\"hidden\" name=\"user_code\" value=\"" + code + "\">\n"
                            "<button type=\"submit\">Approve</button>\n</form>"));
}

Reply Service::approveDevicePage(std::string_view userCode) {
  std::lock_guard lock(mutex_);
  for (auto& [deviceCode, login] : logins_) {
    if (login.userCode == userCode && clock_.now() < login.expiresAt) {
      login.approved = true;
      return html(200, htmlPage("Signed in", "<h1>Done</h1>\n<p>The terminal is now signed in. You can close this page.</p>"));
    }
  }
  return html(404, htmlPage("Unknown code", "<h1>Unknown or expired code</h1>\n<p>Start the login again in your terminal.</p>"));
}

Reply Service::dashboardPage(std::string_view id) {
  std::lock_guard lock(mutex_);
  Deployment* d = find(id);
  if (d == nullptr) {
    return html(404, htmlPage("Not found", "<h1>Deployment not found</h1>\n<p><code>" + escapeHtml(id) + "</code></p>"));
  }
  advance(*d);
  const Record& r = d->record;
  std::string rows;
  auto row = [&](std::string_view label, const std::string& value) {
    rows += "<tr><th>" + escapeHtml(label) + "</th><td>" + escapeHtml(value) + "</td></tr>\n";
  };
  row("Id", r.text("id"));
  row("Name", r.text("name"));
  row("Status", r.member("lifecycle", "label"));
  row("Detail", r.member("lifecycle", "detail"));
  row("State", r.text("state"));
  row("Service", r.text("serviceStatus"));
  row("Region", r.text("region"));
  row("Core", r.text("coreImplementation"));
  row("AMF N2", r.member("endpoints", "amfN2"));
  row("UPF N3", r.member("endpoints", "upfN3"));
  row("Updated", r.text("updatedAt"));
  std::string log;
  for (const std::string& line : d->logLines) log += line + "\n";
  return html(200, htmlPage("Deployment " + r.text("name"), "<h1>" + escapeHtml(r.text("name")) + "</h1>\n<table>\n" +
                                                              rows + "</table>\n<h2>Log</h2>\n<pre>" + escapeHtml(log) +
                                                              "</pre>"));
}

// ---------------------------------------------------------------- control

Reply Service::insertDeployment(std::string_view body) {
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
      simulate = core::trim(raw) == "true";
    } else if (key == "events") {
      // Not a record key: seeds the events reply.
      auto value = core::json::parse(raw);
      if (!value || !std::holds_alternative<core::json::Array>(value->data)) {
        return errorReply(400, "INVALID_REQUEST", "events must be an array");
      }
      for (const auto& item : std::get<core::json::Array>(value->data)) events.push_back(core::json::encode(item));
    } else if (key == "logTail") {
      auto value = core::json::parse(raw);
      if (!value || !std::holds_alternative<std::string>(value->data)) {
        return errorReply(400, "INVALID_REQUEST", "logTail must be a string");
      }
      logTail = std::get<std::string>(value->data);
    } else {
      if (key == "id") {
        auto value = core::json::parse(raw);
        if (value && std::holds_alternative<std::string>(value->data)) id = std::get<std::string>(value->data);
      }
      keys.emplace_back(key, raw);
    }
  }
  std::string theId = id ? *id : nextId();
  Deployment d = newDeployment(theId, "sim-" + theId);
  std::string at = stamp();
  d.record.setText("createdAt", at);
  d.record.setText("updatedAt", at);
  for (auto& [key, raw] : keys) d.record.setRaw(key, raw);
  d.simulate = simulate;
  d.events = std::move(events);
  if (logTail) {
    std::string_view rest = *logTail;
    while (!rest.empty()) {
      std::size_t nl = rest.find('\n');
      d.logLines.emplace_back(rest.substr(0, nl));
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
  }
  refresh(d);
  if (simulate) inferOperation(d);
  Deployment* existing = id ? find(*id) : nullptr;
  if (existing != nullptr) {
    *existing = std::move(d);
    return deploymentReply(200, *existing);
  }
  deployments_.push_back(std::move(d));
  return deploymentReply(201, deployments_.back());
}

Reply Service::expireTokens(std::string_view body) {
  auto value = core::json::parse(body.empty() ? std::string_view("{}") : body);
  if (!value || !std::holds_alternative<core::json::Object>(value->data)) {
    return errorReply(400, "INVALID_REQUEST", "body must be a JSON object");
  }
  const auto& object = std::get<core::json::Object>(value->data);
  std::lock_guard lock(mutex_);
  auto it = object.find("token");
  if (it == object.end()) {
    tokens_.clear();
  } else if (const auto* token = std::get_if<std::string>(&it->second.data)) {
    std::erase(tokens_, *token);
  } else {
    return errorReply(400, "INVALID_REQUEST", "token must be a string");
  }
  Reply r;
  r.body = R"({"expired":true})";
  return r;
}

Reply Service::approveUserCode(std::string_view body) {
  auto value = core::json::parse(body);
  const core::json::Object* object = value ? std::get_if<core::json::Object>(&value->data) : nullptr;
  const std::string* code = nullptr;
  if (object != nullptr) {
    if (auto it = object->find("userCode"); it != object->end()) code = std::get_if<std::string>(&it->second.data);
  }
  if (code == nullptr) return errorReply(400, "INVALID_REQUEST", "send {\"userCode\": \"ABCD-EFGH\"}");
  std::lock_guard lock(mutex_);
  for (auto& [deviceCode, login] : logins_) {
    if (login.userCode == *code && clock_.now() < login.expiresAt) {
      login.approved = true;
      Reply r;
      r.body = R"({"approved":true})";
      return r;
    }
  }
  return errorReply(404, "NOT_FOUND", "no login is waiting for that user code");
}

}  // namespace sim
