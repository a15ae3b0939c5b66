#pragma once
// Shared by the wait, receipt and operations tests: a clock that only moves
// when the code under test sleeps, a context over string streams, and a
// client over a scripted transport.

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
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

/// A context over string streams and a fake clock, with a client over a
/// scripted transport.
struct Harness {
  explicit Harness(std::string baseURL = "https://svc.test", std::string input = "")
      : in(std::move(input)),
        transport(std::make_shared<testing_support::FakeTransport>()),
        client(std::move(baseURL), "tok", transport) {}

  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  FakeClock clock;
  testing_support::FakeEnvironment env;
  std::shared_ptr<testing_support::FakeTransport> transport;
  cli::Context ctx{in, out, err, clock, clock, env, transport};
  api::Client client;

  /// Methods and URLs of every request, "GET https://svc.test/api/v1/...".
  std::vector<std::string> requestLines() const {
    std::vector<std::string> lines;
    for (const auto& r : transport->requests()) lines.push_back(r.method + " " + r.url);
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
