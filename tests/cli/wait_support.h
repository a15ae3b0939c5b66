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
#include "testing/fake_transport.h"

namespace cli_test {

using namespace std::chrono_literals;

/// Wall-clock time the fake clock starts at: 2026-03-01T12:00:00Z.
inline std::chrono::system_clock::time_point startWall() {
  using namespace std::chrono;
  return sys_days(year(2026) / March / 1) + hours(12);
}

/// A clock whose time moves only when its sleeper sleeps; every sleep is kept.
class FakeClock final : public core::Clock, public core::Sleeper {
 public:
  std::chrono::steady_clock::time_point now() const override { return steady_; }
  std::chrono::system_clock::time_point wallNow() const override { return wall_; }
  void sleep(std::chrono::nanoseconds d) const override {
    steady_ += d;
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    sleeps.push_back(d);
  }
  /// Time passed since the start.
  std::chrono::nanoseconds elapsed() const { return steady_ - std::chrono::steady_clock::time_point{}; }

  mutable std::vector<std::chrono::nanoseconds> sleeps;

 private:
  mutable std::chrono::steady_clock::time_point steady_{};
  mutable std::chrono::system_clock::time_point wall_ = startWall();
};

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
  cli::Context ctx{in, out, err, clock, clock};
  std::shared_ptr<testing_support::FakeTransport> transport;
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
