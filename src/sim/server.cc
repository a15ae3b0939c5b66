#include "sim/server.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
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

// Request bodies: zqv's API requests carry a few hundred bytes; control
// requests carry records and fault replies that tests make as large as the
// largest reply zqv reads (256 MiB).
constexpr std::size_t kMaxApiBodyBytes = std::size_t{1} << 20;
constexpr std::size_t kMaxControlBodyBytes = std::size_t{256} << 20;

// The request log keeps the newest entries within both bounds.
constexpr std::size_t kMaxLogEntries = 10000;
constexpr std::size_t kMaxLogBytes = std::size_t{16} << 20;

// Connections served at once; more wait for one of them to end.
constexpr std::size_t kMaxConnections = 1024;

/// The host of a Host header value or an origin's authority, in lower case
/// and without port or brackets: "[::1]:8787" gives "::1".
std::string hostOf(std::string_view authority) {
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    return core::toLowerASCII(authority.substr(1, close == std::string_view::npos ? 0 : close - 1));
  }
  return core::toLowerASCII(authority.substr(0, authority.find(':')));
}

/// "localhost", a name under ".localhost", an address in 127.0.0.0/8 or ::1.
bool isLoopbackHost(const std::string& host) {
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  unsigned char address[16];
  if (::inet_pton(AF_INET, host.c_str(), address) == 1) return address[0] == 127;
  if (::inet_pton(AF_INET6, host.c_str(), address) == 1) {
    static constexpr unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::equal(std::begin(address), std::end(address), std::begin(loopback));
  }
  return false;
}

/// One thread per connection, up to kMaxConnections: a connection holds its
/// thread while it is kept alive, so a fixed pool is used up by idle
/// connections that someone merely opened.
class ConnectionThreads final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(state_->mutex);
    if (state_->running < kMaxConnections) {
      ++state_->running;
      std::thread(work, state_, std::move(fn)).detach();
    } else {
      state_->waiting.push_back(std::move(fn));
    }
  }

  void shutdown() override {
    std::unique_lock lock(state_->mutex);
    state_->idle.wait(lock, [&] { return state_->running == 0; });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t running = 0;
    std::deque<std::function<void()>> waiting;
  };

  /// Runs `fn`, then whatever waits, then leaves. The state is shared, so a
  /// thread may finish after the queue is gone.
  static void work(std::shared_ptr<State> state, std::function<void()> fn) {
    for (;;) {
      fn();
      fn = nullptr;
      std::lock_guard lock(state->mutex);
      if (state->waiting.empty()) {
        --state->running;
        state->idle.notify_all();
        return;
      }
      fn = std::move(state->waiting.front());
      state->waiting.pop_front();
    }
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace

struct Simulator::Impl {
  Options options;
  core::SystemClock clock;
  core::ThreadSleeper sleeper;
  httplib::Server server;
  std::string baseUrl;
  std::unique_ptr<Service> service;

  int port = 0;

  std::mutex mutex;  // guards the request log and the fault rules
  std::deque<std::string> requestLog;  // JSON objects, oldest first
  std::size_t requestLogBytes = 0;
  FaultRules faults;
  std::mutex logMutex;  // one stderr line at a time

  void handle(const httplib::Request& req, httplib::Response& res, std::string_view body);
  void handleWithBody(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
  std::optional<Reply> refusal(const httplib::Request& req) const;
  bool allowedHost(const std::string& host) const;
  void handleApi(const httplib::Request& req, httplib::Response& res, std::string_view path, std::string_view query,
                 std::string_view body);
  Reply handleControl(const httplib::Request& req, std::string_view path, std::string_view body);
  void record(const httplib::Request& req, std::string_view path, std::string_view query, bool tokenAccepted,
              std::string_view body);
  std::optional<FaultRule> takeFault(std::string_view method, std::string_view path);
};

Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  Impl* impl = impl_.get();
  // Requests with a body are read through a content reader: the body is
  // drained as it arrives and kept only within the limit of its path and
  // only when the request may be answered, so no body is ever held whole
  // before the checks. The others have no body worth reading.
  auto handler = [impl](const httplib::Request& req, httplib::Response& res) {
    if (auto refused = impl->refusal(req)) return send(res, std::move(*refused));
    impl->handle(req, res, std::string_view());
  };
  auto withBody = [impl](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    impl->handleWithBody(req, res, reader);
  };
  impl_->server.Get(".*", handler);
  impl_->server.Options(".*", handler);
  impl_->server.Post(".*", withBody);
  impl_->server.Put(".*", withBody);
  impl_->server.Patch(".*", withBody);
  impl_->server.Delete(".*", withBody);
  // Keep idle connections open like a production front end does, so that a
  // client polling every few seconds keeps one connection; each open
  // connection holds a worker, hence the larger pool.
  impl_->server.set_keep_alive_max_count(100000);
  impl_->server.set_keep_alive_timeout(75);
  impl_->server.new_task_queue = [] { return new ConnectionThreads(); };
  // Past the largest body of any request the library itself refuses a
  // request by its Content-Length; up to one byte more, the reader above
  // sees the body run over its limit.
  impl_->server.set_payload_max_length(kMaxControlBodyBytes + 1);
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
  impl_->port = port;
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

bool Simulator::Impl::allowedHost(const std::string& host) const {
  // A Host or Origin naming another machine is a page that rebound its own
  // name to us (DNS rebinding), or a request meant for someone else.
  return isLoopbackHost(host) || (host == core::toLowerASCII(options.listen) && host != "0.0.0.0" && host != "::");
}

std::optional<Reply> Simulator::Impl::refusal(const httplib::Request& req) const {
  if (!allowedHost(hostOf(req.get_header_value("Host")))) {
    return errorReply(403, "FORBIDDEN_HOST", "this simulator answers only requests to a loopback address");
  }
  // Browsers name the page a request comes from; only our own pages may
  // send one (the device approval form).
  if (req.has_header("Origin")) {
    const std::string origin = req.get_header_value("Origin");
    constexpr std::string_view scheme = "http://";
    const std::string_view authority = std::string_view(origin).substr(std::min(origin.size(), scheme.size()));
    const std::size_t colon = authority.rfind(':');
    const bool ours = core::equalsIgnoreCase(std::string_view(origin).substr(0, scheme.size()), scheme) &&
                      allowedHost(hostOf(authority)) && colon != std::string_view::npos &&
                      authority.substr(colon + 1) == std::to_string(port);
    if (!ours) return errorReply(403, "FORBIDDEN_ORIGIN", "requests from other sites are refused");
  }
  const std::string_view target = req.target;
  const bool control = target.starts_with("/_sim/");
  if (control && !options.controlToken.empty()) {
    const std::string authorization = req.get_header_value("Authorization");
    constexpr std::string_view bearer = "bearer ";
    if (authorization.size() <= bearer.size() ||
        !core::equalsIgnoreCase(std::string_view(authorization).substr(0, bearer.size()), bearer) ||
        core::trim(std::string_view(authorization).substr(bearer.size())) != options.controlToken) {
      return errorReply(401, "CONTROL_TOKEN_REQUIRED", "the control endpoints want the --control-token token");
    }
  }
  return std::nullopt;
}

void Simulator::Impl::handleWithBody(const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& reader) {
  std::optional<Reply> refused = refusal(req);
  const std::string_view target = req.target;
  const bool control = target.starts_with("/_sim/");
  const std::size_t limit = control ? kMaxControlBodyBytes : kMaxApiBodyBytes;
  // An API request's body is kept only when the service would take the
  // request: the device login needs no token, everything else an accepted one.
  bool keep = !refused;
  if (keep && (target == kApiPrefix || target.starts_with(std::string(kApiPrefix) + "/"))) {
    const std::string_view path = target.substr(0, target.find('?'));
    keep = Service::needsNoToken(pathSegments(path.substr(kApiPrefix.size()))) ||
           service->acceptsToken(req.get_header_value("Authorization"));
  }
  std::string body;
  bool tooLarge = false;
  reader([&](const char* data, std::size_t length) {
    if (tooLarge || body.size() + length > limit) {
      tooLarge = true;
      std::string().swap(body);
    } else if (keep) {
      body.append(data, length);
    }
    return true;  // read on to the end, so the connection stays in step
  });
  if (refused) return send(res, std::move(*refused));
  if (tooLarge) {
    return send(res, errorReply(413, "PAYLOAD_TOO_LARGE",
                                "the request body is larger than " + std::to_string(limit >> 20) + " MiB"));
  }
  handle(req, res, body);
}

void Simulator::Impl::handle(const httplib::Request& req, httplib::Response& res, std::string_view body) {
  std::string_view target = req.target;
  std::size_t q = target.find('?');
  std::string_view path = target.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);

  if (path == kApiPrefix || path.starts_with(std::string(kApiPrefix) + "/")) {
    handleApi(req, res, path, query, body);
    return;
  }
  if (path.starts_with("/_sim/")) {
    send(res, handleControl(req, path, body));
    return;
  }
  auto params = parseQuery(query);
  if (path == "/device" && req.method == "GET") {
    send(res, service->devicePage(params["user_code"]));
    return;
  }
  if (path == "/device/approve" && req.method == "POST") {
    auto form = parseQuery(body);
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

void Simulator::Impl::record(const httplib::Request& req, std::string_view path, std::string_view query,
                             bool tokenAccepted, std::string_view body) {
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
      const std::string lower = core::toLowerASCII(name);
      // A credential sent here by mistake (zqv --api-url pointed at the
      // simulator while signed in to the real service, a proxy's password,
      // a cookie) is kept by no one.
      const std::string shown = sim::loggedHeaderValue(lower, value);
      std::string& slot = headers[lower];
      slot = slot.empty() ? shown : slot + ", " + shown;
    }
    w.beginObject();
    for (const auto& [name, value] : headers) {
      w.key(name);
      w.string(value);
    }
    w.endObject();
    w.key("body");
    w.string(body);
    w.key("remotePort");
    w.integer(req.remote_port);
    // What the masked authorization header cannot show any more.
    w.key("tokenAccepted");
    w.boolean(tokenAccepted);
    w.endObject();
    w.finish();
  }
  std::lock_guard lock(mutex);
  requestLogBytes += entry.size();
  requestLog.push_back(std::move(entry));
  while (requestLog.size() > kMaxLogEntries || (requestLogBytes > kMaxLogBytes && requestLog.size() > 1)) {
    requestLogBytes -= requestLog.front().size();
    requestLog.pop_front();
  }
}

std::optional<FaultRule> Simulator::Impl::takeFault(std::string_view method, std::string_view path) {
  std::lock_guard lock(mutex);
  return faults.take(method, path);
}

void Simulator::Impl::handleApi(const httplib::Request& req, httplib::Response& res, std::string_view path,
                                std::string_view query, std::string_view body) {
  const std::vector<std::string> segments = pathSegments(path.substr(kApiPrefix.size()));
  // The body of a request the service would refuse for want of a token was
  // not kept (handleWithBody): it is nobody's business.
  record(req, path, query, service->acceptsToken(req.get_header_value("Authorization")), body);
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
  api.segments = segments;
  api.query = parseQuery(query);
  api.body = body;
  api.authorization = req.get_header_value("Authorization");
  api.remoteAddr = req.remote_addr;
  finish(service->handle(api));
}

Reply Simulator::Impl::handleControl(const httplib::Request& req, std::string_view path, std::string_view body) {
  const std::string& m = req.method;
  if (path == "/_sim/requests") {
    std::lock_guard lock(mutex);
    if (m == "GET") {
      std::string body = "[";
      for (const std::string& entry : requestLog) {
        if (body.size() > 1) body += ',';
        body += entry;
      }
      body += ']';
      return jsonReply(200, std::move(body));
    }
    if (m == "DELETE") {
      requestLog.clear();
      requestLogBytes = 0;
      return jsonReply(200, R"({"cleared":true})");
    }
  } else if (path == "/_sim/deployments") {
    if (m == "POST") return service->insertDeployment(body);
  } else if (path == "/_sim/faults") {
    if (m == "POST") {
      auto rule = parseFaultRule(body);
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
    if (m == "POST") return service->expireTokens(body);
  } else if (path == "/_sim/approve") {
    if (m == "POST") return service->approveUserCode(body);
  } else {
    return errorReply(404, "NOT_FOUND", "no such control endpoint");
  }
  return errorReply(405, "METHOD_NOT_ALLOWED", "method not allowed on this path");
}

}  // namespace sim
