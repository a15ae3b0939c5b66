// What the service client puts on the wire, as zqv-sim records it: the
// headers of each kind of request and the reuse of one connection.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "api/client.h"
#include "api/curl_transport.h"
#include "core/json.h"
#include "testing/harness.h"

namespace {

using core::json::Array;
using core::json::Object;
using testing_support::Sim;

/// The requests the simulator saw, oldest first.
Array recorded(const Sim& sim) {
  // Asks the simulator's control endpoint for its log. If the reply does not parse, the failure is
  // recorded and an empty array comes back, so the caller's size assertion stops the test.
  auto parsed = core::json::parse(sim.call("GET", "/_sim/requests").body);
  EXPECT_TRUE(parsed.has_value());
  return parsed ? std::get<Array>(parsed->data) : Array{};
}

const Object& headersOf(const core::json::Value& request) {
  return std::get<Object>(std::get<Object>(request.data).at("headers").data);
}

// Returns "" when the key is absent or not a string. A request without a body therefore compares
// equal to an empty want.body.
std::string field(const core::json::Value& request, const std::string& key) {
  const auto& object = std::get<Object>(request.data);
  auto it = object.find(key);
  if (it == object.end() || !std::holds_alternative<std::string>(it->second.data)) return "";
  return std::get<std::string>(it->second.data);
}

TEST(ClientOnTheWire, HeadersFollowTheKindOfRequest) {
  Sim sim;
  // Seeds a deployment so Destroy has a target, then clears the log. Only the client's own
  // requests are then checked.
  sim.call("POST", "/_sim/deployments", R"({"id":"dep-h","name":"h","serviceStatus":"running"})");
  sim.call("DELETE", "/_sim/requests");

  // Both clients share one transport.
  const auto transport = std::make_shared<api::CurlTransport>();
  // The base URL ends in a slash, yet the recorded paths have a single one. The client joins base
  // and path without doubling it.
  api::Client signedIn(sim.url() + "/", Sim::kToken, transport);
  ASSERT_TRUE(signedIn.ListDeploymentsResponse());
  ASSERT_TRUE(signedIn.StartDeviceLogin());
  ASSERT_TRUE(signedIn.Destroy("dep-h"));
  // With an empty token, the fourth row expects no authorization header at all.
  api::Client anonymous(sim.url(), "", transport);
  EXPECT_FALSE(anonymous.ListDeploymentsResponse());  // refused, but sent

  Array requests = recorded(sim);
  ASSERT_EQ(requests.size(), 4u);
  struct Want { std::string method, path, body; bool authorization, contentType; };
  // Rows follow the call order. The device-login start carries no authorization even from a
  // signed-in client. Only requests with a body carry content-type.
  const Want wants[] = {
      {"GET", "/api/v1/deployments", "", true, false},
      {"POST", "/api/v1/auth/device/start", R"({"bundle":"tui","label":"zqv TUI"})", false, true},
      {"DELETE", "/api/v1/deployments/dep-h", R"({"confirmDelete":true})", true, true},
      {"GET", "/api/v1/deployments", "", false, false},
  };
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const Want& want = wants[i];
    const Object& headers = headersOf(requests[i]);
    SCOPED_TRACE(want.method + " " + want.path);
    EXPECT_EQ(field(requests[i], "method"), want.method);
    EXPECT_EQ(field(requests[i], "path"), want.path);
    EXPECT_EQ(field(requests[i], "body"), want.body);
    EXPECT_EQ(std::get<std::string>(headers.at("accept").data), "application/json");
    EXPECT_EQ(headers.contains("authorization"), want.authorization);
    if (want.authorization) {
      // The simulator keeps no token: it shows the scheme and whether it took the token.
      EXPECT_EQ(std::get<std::string>(headers.at("authorization").data), "Bearer ***");
      EXPECT_TRUE(std::get<bool>(std::get<Object>(requests[i].data).at("tokenAccepted").data));
    }
    EXPECT_EQ(headers.contains("content-type"), want.contentType);
    if (want.contentType) {
      EXPECT_EQ(std::get<std::string>(headers.at("content-type").data), "application/json");
    }
  }
}

TEST(ClientOnTheWire, SequentialRequestsShareOneConnection) {
  Sim sim;
  sim.call("DELETE", "/_sim/requests");
  api::Client client(sim.url(), Sim::kToken, std::make_shared<api::CurlTransport>());
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(client.ListDeploymentsResponse()) << i;

  Array requests = recorded(sim);
  ASSERT_EQ(requests.size(), 10u);
  // remotePort is the client's port as the simulator saw it; JSON numbers arrive as double. One
  // distinct port over ten requests means one reused connection.
  std::set<double> ports;
  for (const auto& request : requests) {
    ports.insert(std::get<double>(std::get<Object>(request.data).at("remotePort").data));
  }
  EXPECT_EQ(ports.size(), 1u) << "ten requests used " << ports.size() << " connections";
}

}  // namespace
