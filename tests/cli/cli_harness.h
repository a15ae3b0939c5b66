#pragma once
// Shared by the command tests: a context over string streams and a fake
// clock, with a client over a scripted transport, and records to script it with.

#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "api/records_json.h"
#include "cli/context.h"
#include "core/clock.h"
#include "core/json.h"
#include "testing/fake_clock.h"
#include "testing/fake_environment.h"
#include "testing/fake_transport.h"

namespace cli_test {

using namespace std::chrono_literals;

using testing_support::FakeClock;
using testing_support::startWall;

/// The service the harness's client talks to.
inline constexpr std::string_view kServiceURL = "https://svc.test";

/// A context over string streams and a fake clock, with a client over a
/// scripted transport. `input` is what standard input holds.
struct Harness {
  explicit Harness(std::string input = "", std::string baseURL = std::string(kServiceURL))
      : in(std::move(input)),
        transport(std::make_shared<testing_support::FakeTransport>()),
        client(std::move(baseURL), "tok", transport) {}

  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  FakeClock clock;
  testing_support::FakeEnvironment env;
  std::shared_ptr<testing_support::FakeTransport> transport;
  cli::Context ctx{in, {out, false}, {err, false}, clock, clock, env, transport};
  api::Client client;

  /// Answers "METHOD path" (the path without its query) from `routes`;
  /// anything else is a 404.
  void route(std::map<std::string, api::HttpResponse> routes) {
    transport->setHandler([routes = std::move(routes)](const api::HttpRequest& r) -> core::Result<api::HttpResponse> {
      std::string path = r.url.substr(kServiceURL.size());
      auto q = path.find('?');
      if (q != std::string::npos) path.resize(q);
      auto found = routes.find(r.method + " " + path);
      if (found != routes.end()) return found->second;
      return api::HttpResponse{404, R"({"code":"NOT_FOUND","message":"no route"})"};
    });
  }

  /// Methods and URLs of every request, "GET https://svc.test/api/v1/...".
  std::vector<std::string> requestLines() const {
    std::vector<std::string> lines;
    for (const auto& r : transport->requests()) lines.push_back(r.method + " " + r.url);
    return lines;
  }
  /// The same with the paths only, "GET /api/v1/...".
  std::vector<std::string> sent() const {
    std::vector<std::string> lines;
    for (const auto& r : transport->requests()) lines.push_back(r.method + " " + r.url.substr(kServiceURL.size()));
    return lines;
  }
};

/// A reply body carrying `d` as a detail or action answer.
inline std::string detailBody(const api::Deployment& d) {
  return core::json::encode(api::DeploymentDetailResponse{d});
}

inline api::JobSummary job(std::string status, std::string stage, std::string message = "", std::string error = "") {
  return api::JobSummary{std::move(status), std::move(stage), std::move(message), std::move(error)};
}

/// A deployment that is still launching.
inline api::Deployment launching(std::string id = "dep-1") {
  api::Deployment d;
  d.ID = std::move(id);
  d.Name = "lab";
  d.State = "provisioning";
  d.ServiceStatus = "starting";
  d.UpdatedAt = "2026-03-01T11:59:00.000Z";
  d.ProviderJob = job("running", "installing_core", "Installing the core");
  return d;
}

}  // namespace cli_test
