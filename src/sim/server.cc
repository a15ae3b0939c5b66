#include "sim/server.h"

#include <httplib.h>

#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "core/clock.h"
#include "core/json.h"
#include "core/text.h"
#include "sim/fault_rules.h"
#include "sim/http.h"
#include "sim/service.h"

namespace sim {

namespace {

using core::json::Style;
using core::json::Writer;

constexpr std::string_view kApiPrefix = "/api/v1";

void send(httplib::Response& res, Reply reply) {
  res.status = reply.status;
  if (!reply.location.empty()) res.set_header("Location", reply.location);
  if (reply.status == 204 || reply.status == 304) {
    res.body.clear();
    return;
  }
  // Moved rather than copied: a seeded list reply runs to megabytes.
  res.set_header("Content-Type", reply.contentType.empty() ? "application/json; charset=utf-8" : reply.contentType);
  res.body = std::move(reply.body);
}

Reply jsonReply(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

}  // namespace

struct Simulator::Impl {
  Options options;
  core::SystemClock clock;
  core::ThreadSleeper sleeper;
  httplib::Server server;
  std::string baseUrl;
  std::unique_ptr<Service> service;

  std::mutex mutex;  // guards the request log and the fault rules
  std::vector<std::string> requestLog;  // JSON objects, oldest first
  FaultRules faults;
  std::mutex logMutex;  // one stderr line at a time

  void handle(const httplib::Request& req, httplib::Response& res);
  void handleApi(const httplib::Request& req, httplib::Response& res, std::string_view path, std::string_view query);
  Reply handleControl(const httplib::Request& req, std::string_view path);
  void record(const httplib::Request& req, std::string_view path, std::string_view query);
  std::optional<FaultRule> takeFault(std::string_view method, std::string_view path);
};

Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  Impl* impl = impl_.get();
  auto handler = [impl](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); };
  impl_->server.Get(".*", handler);
  impl_->server.Post(".*", handler);
  impl_->server.Put(".*", handler);
  impl_->server.Patch(".*", handler);
  impl_->server.Delete(".*", handler);
  impl_->server.Options(".*", handler);
  // Keep idle connections open like a production front end does, so that a
  // client polling every few seconds keeps one connection; each open
  // connection holds a worker, hence the larger pool.
  impl_->server.set_keep_alive_max_count(100000);
  impl_->server.set_keep_alive_timeout(75);
  impl_->server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  // A reply goes out as two writes, head then body. With Nagle's algorithm
  // the body waits for the client to acknowledge the head, which a client
  // delays by about 40 ms: on every request of a reused connection.
  impl_->server.set_tcp_nodelay(true);
  // The library's own socket options set SO_REUSEPORT, which lets a second
  // simulator bind the same port and the kernel share connections between the
  // two. SO_REUSEADDR alone still allows a restart while old connections of
  // the port linger in TIME_WAIT.
  impl_->server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  impl_->server.set_logger([impl](const httplib::Request& req, const httplib::Response& res) {
    std::string line = req.method + " " + req.target + " " + std::to_string(res.status) + "\n";
    std::lock_guard lock(impl->logMutex);
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  });
}

Simulator::~Simulator() = default;

core::Result<std::string> Simulator::bind() {
  const Options& o = impl_->options;
  int port = o.port;
  if (port == 0) {
    port = impl_->server.bind_to_any_port(o.listen);
    if (port < 0) return core::fail("cannot listen on " + o.listen);
  } else if (!impl_->server.bind_to_port(o.listen, port)) {
    int error = errno;
    std::string message = "cannot listen on " + o.listen + " port " + std::to_string(port);
    // The library reports only that binding failed; errno still tells the
    // common case apart.
    if (error == EADDRINUSE) message += ": the port is already in use";
    return core::fail(message);
  }
  std::string host = o.listen.find(':') != std::string::npos ? "[" + o.listen + "]" : o.listen;
  impl_->baseUrl = "http://" + host + ":" + std::to_string(port);
  impl_->service = std::make_unique<Service>(o, impl_->clock, impl_->baseUrl);
  return impl_->baseUrl;
}

core::Status Simulator::run() {
  if (!impl_->service) return core::fail("not bound");
  if (!impl_->server.listen_after_bind()) return core::fail("serving failed");
  return core::ok();
}

void Simulator::stop() { impl_->server.stop(); }

void Simulator::Impl::handle(const httplib::Request& req, httplib::Response& res) {
  std::string_view target = req.target;
  std::size_t q = target.find('?');
  std::string_view path = target.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);

  if (path == kApiPrefix || path.starts_with(std::string(kApiPrefix) + "/")) {
    handleApi(req, res, path, query);
    return;
  }
  if (path.starts_with("/_sim/")) {
    send(res, handleControl(req, path));
    return;
  }
  auto params = parseQuery(query);
  if (path == "/device" && req.method == "GET") {
    send(res, service->devicePage(params["user_code"]));
    return;
  }
  if (path == "/device/approve" && req.method == "POST") {
    auto form = parseQuery(req.body);
    std::string code = form.count("user_code") ? form["user_code"] : params["user_code"];
    send(res, service->approveDevicePage(code));
    return;
  }
  constexpr std::string_view dashboard = "/dashboard/deployments/";
  if (path.starts_with(dashboard) && req.method == "GET" && path.size() > dashboard.size() &&
      path.substr(dashboard.size()).find('/') == std::string_view::npos) {
    send(res, service->dashboardPage(core::percentDecode(path.substr(dashboard.size()))));
    return;
  }
  Reply r;
  r.status = 404;
  r.contentType = "text/plain; charset=utf-8";
  r.body = "not found\n";
  send(res, r);
}

void Simulator::Impl::record(const httplib::Request& req, std::string_view path, std::string_view query) {
  std::string entry;
  {
    Writer w(entry, Style::compact);
    w.beginObject();
    w.key("method");
    w.string(req.method);
    w.key("path");
    w.string(path);
    w.key("query");
    w.string(query);
    w.key("headers");
    std::map<std::string, std::string> headers;
    for (const auto& [name, value] : req.headers) {
      // httplib adds these itself; they were not on the wire.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
      std::string& slot = headers[core::toLowerASCII(name)];
      slot = slot.empty() ? value : slot + ", " + value;
    }
    w.beginObject();
    for (const auto& [name, value] : headers) {
      w.key(name);
      w.string(value);
    }
    w.endObject();
    w.key("body");
    w.string(req.body);
    w.key("remotePort");
    w.integer(req.remote_port);
    w.endObject();
    w.finish();
  }
  std::lock_guard lock(mutex);
  requestLog.push_back(std::move(entry));
}

std::optional<FaultRule> Simulator::Impl::takeFault(std::string_view method, std::string_view path) {
  std::lock_guard lock(mutex);
  return faults.take(method, path);
}

void Simulator::Impl::handleApi(const httplib::Request& req, httplib::Response& res, std::string_view path,
                                std::string_view query) {
  record(req, path, query);
  const StartupFaults& startup = options.faults;
  if (startup.latency.count() > 0) sleeper.sleep(startup.latency);

  auto finish = [&](Reply reply) {
    if (startup.malformedJson && reply.status >= 200 && reply.status < 300) {
      reply.body.resize(reply.body.size() / 2);
    }
    send(res, std::move(reply));
  };
  auto redirectTo = [&](const std::string& base) {
    Reply r;
    r.status = 307;
    r.location = base;
    r.location += path;
    if (!query.empty()) {
      r.location += '?';
      r.location += query;
    }
    r.contentType = "text/plain; charset=utf-8";
    r.body = "redirected\n";
    return r;
  };

  if (auto rule = takeFault(req.method, path)) {
    if (rule->delayMs > 0) sleeper.sleep(std::chrono::milliseconds(rule->delayMs));
    if (!rule->redirect.empty()) {
      Reply r = redirectTo(rule->redirect);
      r.location = rule->redirect + r.location.substr(rule->redirect.size());
      finish(r);
      return;
    }
    if (rule->status) {
      Reply r;
      r.status = *rule->status;
      r.contentType = rule->contentType;
      if (rule->body) {
        r.body = *rule->body;
      } else if (*rule->status >= 400) {
        r = errorReply(*rule->status, "SIMULATED_FAILURE", "simulated failure");
      }
      finish(r);
      return;
    }
  }
  if (!startup.redirect.empty()) {
    finish(redirectTo(startup.redirect));
    return;
  }
  if (startup.htmlError) {
    Reply r;
    r.status = 502;
    r.contentType = "text/html";
    r.body = "<html><head><title>502 Bad Gateway</title></head>\n<body><h1>502 Bad Gateway</h1></body></html>\n";
    finish(r);
    return;
  }
  if (startup.status != 0) {
    finish(errorReply(startup.status, "SIMULATED_FAILURE", "simulated failure"));
    return;
  }

  ApiRequest api;
  api.method = req.method;
  api.segments = pathSegments(path.substr(kApiPrefix.size()));
  api.query = parseQuery(query);
  api.body = req.body;
  api.authorization = req.get_header_value("Authorization");
  api.remoteAddr = req.remote_addr;
  finish(service->handle(api));
}

Reply Simulator::Impl::handleControl(const httplib::Request& req, std::string_view path) {
  const std::string& m = req.method;
  if (path == "/_sim/requests") {
    std::lock_guard lock(mutex);
    if (m == "GET") return jsonReply(200, "[" + core::join(requestLog, ",") + "]");
    if (m == "DELETE") {
      requestLog.clear();
      return jsonReply(200, R"({"cleared":true})");
    }
  } else if (path == "/_sim/deployments") {
    if (m == "POST") return service->insertDeployment(req.body);
  } else if (path == "/_sim/faults") {
    if (m == "POST") {
      auto rule = parseFaultRule(req.body);
      if (!rule) return errorReply(400, "INVALID_REQUEST", rule.error().message);
      std::lock_guard lock(mutex);
      faults.add(std::move(*rule));
      return jsonReply(200, R"({"added":true})");
    }
    if (m == "DELETE") {
      std::lock_guard lock(mutex);
      faults.clear();
      return jsonReply(200, R"({"cleared":true})");
    }
  } else if (path == "/_sim/tokens/expire") {
    if (m == "POST") return service->expireTokens(req.body);
  } else if (path == "/_sim/approve") {
    if (m == "POST") return service->approveUserCode(req.body);
  } else {
    return errorReply(404, "NOT_FOUND", "no such control endpoint");
  }
  return errorReply(405, "METHOD_NOT_ALLOWED", "method not allowed on this path");
}

}  // namespace sim
