// zqv-sim keeps no one's secret and answers only its own: requests that name
// another host or come from another site are refused, tokens never reach its
// request log, bodies and the log are bounded, idle connections cannot take
// all of it, and the control endpoints may want a token of their own.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "testing/harness.h"

namespace {

using testing_support::RunResult;
using testing_support::runZqv;
using testing_support::Sim;
using testing_support::TempDir;

int portOf(const Sim& sim) { return std::stoi(sim.url().substr(sim.url().rfind(':') + 1)); }

/// A TCP connection to the simulator, closed when it goes out of scope.
class Socket {
 public:
  explicit Socket(const Sim& sim) : fd_(sim.connect()) {
    if (fd_ < 0) ADD_FAILURE() << "connect failed";
  }
  ~Socket() { close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool sendAll(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  /// Sends `request` as it stands and returns the reply's status (0 when none came).
  int statusOf(const std::string& request) {
    if (!sendAll(request)) return 0;
    std::string head;
    while (head.find("\r\n") == std::string::npos) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) return 0;  // a guard against a hang, not a measurement
      char chunk[1024];
      ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return 0;
      head.append(chunk, static_cast<std::size_t>(n));
    }
    return head.starts_with("HTTP/1.1 ") ? std::stoi(head.substr(9, 3)) : 0;
  }

 private:
  int fd_ = -1;
};

std::string request(const std::string& method, const std::string& target, const std::string& headers,
                    const std::string& body = "") {
  return method + " " + target + " HTTP/1.1\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

TEST(SimGuards, AnswersOnlyRequestsToItselfFromItself) {
  Sim sim;
  const int port = portOf(sim);
  const std::string self = "127.0.0.1:" + std::to_string(port);
  const std::string rule = R"({"path":"/api/v1/auth/whoami","status":503})";
  struct Case {
    const char* name;
    std::string method, target, headers, body;
    int status;
  };
  const std::vector<Case> cases = {
      {"its own address", "GET", "/_sim/requests", "Host: " + self + "\r\n", "", 200},
      {"localhost", "GET", "/_sim/requests", "Host: localhost:" + std::to_string(port) + "\r\n", "", 200},
      {"IPv6 loopback", "GET", "/_sim/requests", "Host: [::1]:" + std::to_string(port) + "\r\n", "", 200},
      // A page whose name was rebound to 127.0.0.1 still sends its own name.
      {"a rebound name", "GET", "/_sim/requests", "Host: attacker.example:" + std::to_string(port) + "\r\n", "", 403},
      {"a name that only starts like an address", "GET", "/api/v1/auth/whoami",
       "Host: 127.0.0.1.attacker.example\r\nAuthorization: Bearer test-token\r\n", "", 403},
      {"no host at all", "GET", "/_sim/requests", "", "", 403},
      // A cross-site form post: text/plain, no preflight.
      {"another site's control post", "POST", "/_sim/faults",
       "Host: " + self + "\r\nOrigin: http://attacker.example\r\nContent-Type: text/plain\r\n", rule, 403},
      {"another site's approval", "POST", "/device/approve",
       "Host: " + self + "\r\nOrigin: https://attacker.example\r\nContent-Type: application/x-www-form-urlencoded\r\n",
       "user_code=BCDF-GHJK", 403},
      {"another local port", "POST", "/_sim/faults", "Host: " + self + "\r\nOrigin: http://127.0.0.1:1\r\n", rule, 403},
      {"an opaque origin", "POST", "/_sim/faults", "Host: " + self + "\r\nOrigin: null\r\n", rule, 403},
      // The approval page posts to itself.
      {"its own page", "POST", "/device/approve",
       "Host: " + self + "\r\nOrigin: http://" + self + "\r\nContent-Type: application/x-www-form-urlencoded\r\n",
       "user_code=BCDF-GHJK", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Socket connection(sim);
    EXPECT_EQ(connection.statusOf(request(c.method, c.target, c.headers, c.body)), c.status);
  }
  // None of the refused posts added its rule.
  EXPECT_EQ(sim.call("GET", "/api/v1/auth/whoami", "", Sim::kToken).status, 200);
}

TEST(SimGuards, NeverKeepsOrShowsAToken) {
  Sim sim;
  TempDir home;
  // zqv pointed at the simulator while its token is the real service's.
  testing_support::RunOptions o = testing_support::signedIn(home, sim, {"deployments", "create", "--name", "lab",
                                                                       "--yes"});
  o.env["ZQV_API_TOKEN"] = "zqv_real_service_token";
  const RunResult refused = runZqv(o);
  EXPECT_EQ(refused.status, 1);
  // And with the simulator's own token.
  const RunResult accepted = runZqv(testing_support::signedIn(home, sim, {"deployments"}));
  ASSERT_EQ(accepted.status, 0) << accepted.err;

  const std::string log = sim.call("GET", "/_sim/requests").body;
  EXPECT_EQ(log.find("zqv_real_service_token"), std::string::npos) << log;
  EXPECT_EQ(log.find(Sim::kToken), std::string::npos) << log;
  auto parsed = core::json::parse(log);
  ASSERT_TRUE(parsed.has_value()) << log;
  const auto& entries = std::get<core::json::Array>(parsed->data);
  ASSERT_EQ(entries.size(), 2u);  // the refused preflight list ends the first run; the list of the second
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = std::get<core::json::Object>(entries[i].data);
    const auto& headers = std::get<core::json::Object>(entry.at("headers").data);
    EXPECT_EQ(std::get<std::string>(headers.at("authorization").data), "Bearer ***");
    EXPECT_EQ(std::get<bool>(entry.at("tokenAccepted").data), i == 1);
  }

  // The body of a request that carries no accepted token is not kept.
  sim.call("DELETE", "/_sim/requests");
  EXPECT_EQ(sim.call("POST", "/api/v1/deployments", R"({"name":"secret-body"})", "zqv_other").status, 401);
  EXPECT_EQ(sim.call("GET", "/_sim/requests").body.find("secret-body"), std::string::npos);
}

TEST(SimGuards, BodiesOverTheLimitAreReadButNeverHeld) {
  Sim sim;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(portOf(sim)) + "\r\n";
  struct Case {
    const char* name;
    std::string target;
    std::size_t length;
  };
  const Case cases[] = {
      {"an API body over 1 MiB", "/api/v1/deployments", (std::size_t{1} << 20) + 1},
      {"a control body over 256 MiB", "/_sim/faults", (std::size_t{256} << 20) + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Socket connection(sim);
    ASSERT_TRUE(connection.sendAll("POST " + c.target + " HTTP/1.1\r\n" + host +
                                   "Authorization: Bearer test-token\r\nContent-Length: " +
                                   std::to_string(c.length) + "\r\n\r\n"));
    const std::string block(1 << 20, 'a');
    for (std::size_t sent = 0; sent < c.length; sent += block.size()) {
      ASSERT_TRUE(connection.sendAll(std::string_view(block).substr(0, std::min(block.size(), c.length - sent))));
    }
    EXPECT_EQ(connection.statusOf(""), 413);
  }
  // A body within the limit is read whole.
  EXPECT_EQ(sim.call("POST", "/_sim/faults", R"({"path":"/x","status":500,"body":")" + std::string(1 << 20, 'a') +
                                                  R"("})")
                .status,
            200);
}

TEST(SimGuards, IdleConnectionsDoNotStopItAnswering) {
  Sim sim;
  // More than a fixed pool of 64 workers would have had, each holding its
  // connection open and silent.
  std::vector<std::unique_ptr<Socket>> idle;
  for (int i = 0; i < 70; ++i) idle.push_back(std::make_unique<Socket>(sim));
  EXPECT_EQ(sim.call("GET", "/api/v1/auth/whoami", "", Sim::kToken).status, 200);
}

TEST(SimGuards, AControlTokenGuardsTheControlEndpoints) {
  Sim sim({"--control-token", "ctl-secret"});
  EXPECT_EQ(sim.call("GET", "/_sim/requests").status, 401);
  EXPECT_EQ(sim.call("POST", "/_sim/faults", R"({"status":500})", "wrong").status, 401);
  EXPECT_EQ(sim.call("GET", "/_sim/requests", "", "ctl-secret").status, 200);
  // The API itself keeps its own tokens.
  EXPECT_EQ(sim.call("GET", "/api/v1/auth/whoami", "", Sim::kToken).status, 200);
  EXPECT_EQ(sim.call("GET", "/api/v1/auth/whoami", "", "ctl-secret").status, 401);
}

}  // namespace
