// zqv-sim itself, through its HTTP interface: the contract that the other
// black-box tests build on.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "testing/harness.h"

namespace {

using core::json::Array;
using core::json::Object;
using core::json::Value;
using testing_support::RunOptions;
using testing_support::runProgram;
using testing_support::Sim;
using testing_support::readFile;
using testing_support::simPath;

constexpr const char* kToken = Sim::kToken;

// Records a non-fatal failure and returns a default, null Value when the text is not JSON, so the
// test goes on and later field checks fail on missing values rather than the test stopping here.
Value parse(const std::string& text) {
  auto value = core::json::parse(text);
  if (!value) ADD_FAILURE() << "not JSON: " << text;
  return value ? *value : Value();
}

/// Follows a path of object keys; null when a key is missing.
Value at(const Value& v, std::initializer_list<std::string> keys) {
  // Walks by pointer so intermediate objects are not copied; only the value reached is copied out.
  // With no keys the input itself comes back, and a non-object anywhere on the path, or a missing
  // key, gives null.
  const Value* current = &v;
  for (const auto& key : keys) {
    const auto* object = std::get_if<Object>(&current->data);
    if (object == nullptr || !object->contains(key)) return Value();
    current = &object->at(key);
  }
  return *current;
}

// Gives the string at the key path, or an empty string when the path is missing or holds a
// non-string, so a numeric or null field reads the same as an absent one.
std::string text(const Value& v, std::initializer_list<std::string> keys) {
  Value found = at(v, keys);
  const auto* s = std::get_if<std::string>(&found.data);
  return s ? *s : std::string();
}

const std::string kCreate =
    R"({"name":"lab","managedAws":true,"radioSourceCidr":"","coreImplementation":"fivegc","coreProfile":"minimal-sa-lab"})";

/// Reads the deployment until `done` holds for it or 30 seconds pass; the
/// simulator runs fast enough that this ends in well under a second.
Value pollUntil(const Sim& sim, const std::string& id, const std::function<bool(const Value&)>& done,
                std::vector<std::string>* updates = nullptr) {
  // The 30-second limit only bounds a broken run; reads repeat every 20 milliseconds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (true) {
    // Each read is checked non-fatally, so a failed read still yields a null deployment that
    // `done` can test.
    auto reply = sim.call("GET", "/api/v1/deployments/" + id, "", kToken);
    EXPECT_EQ(reply.status, 200) << reply.body;
    Value d = at(parse(reply.body), {"deployment"});
    // A stamp is recorded only when it differs from the last one kept, so `updates` holds each
    // distinct updatedAt in the order seen; callers may seed it with the creation stamp.
    if (updates && (updates->empty() || updates->back() != text(d, {"updatedAt"}))) {
      updates->push_back(text(d, {"updatedAt"}));
    }
    // `done` is tested before the deadline, and on timeout the last read is still returned so the
    // caller's assertions show the state actually reached.
    if (done(d) || std::chrono::steady_clock::now() > deadline) return d;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST(Sim, PrintsItsAddressAndLogsOneLinePerRequest) {
  Sim sim;
  // regex_match needs the whole URL to match, so a trailing path or a host name other than the
  // loopback address fails.
  EXPECT_TRUE(std::regex_match(sim.url(), std::regex(R"(http://127\.0\.0\.1:[0-9]+)"))) << sim.url();
  // An unauthenticated request with a query string; the log line must echo the target including
  // its query.
  EXPECT_EQ(sim.call("GET", "/api/v1/auth/whoami?x=1").status, 401);
  // The log line is written just after the reply; give it a moment.
  std::string log;
  // Waits up to 250 × 20 ms = 5 seconds for the first complete line.
  for (int i = 0; i < 250 && log.find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    log = sim.log();
  }
  // Exactly one line: method, target as sent, and status, with nothing logged for any other
  // request.
  EXPECT_EQ(log, "GET /api/v1/auth/whoami?x=1 401\n");
}

TEST(Sim, RefusesBadCommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Each bad command line must give exit status 2, no standard output, and a message prefixed with
  // the program name.
  for (const Case& c : std::vector<Case>{
           {{"--bogus"}, "unknown option: --bogus"},
           {{"--port"}, "--port requires a value"},
           {{"--time-scale", "0"}, "--time-scale must be greater than 0"},
           {{"--fault", "explode"}, "unknown --fault: explode"},
           {{"--fault", "status=abc"}, "--fault status: not an integer: abc"},
       }) {
    // The simulator binary is argv[0]; the case's arguments follow it.
    std::vector<std::string> argv{simPath()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    RunOptions options;
    // With stdin closed, the program cannot wait on input.
    options.closedStdin = true;
    auto r = runProgram(argv, options);
    EXPECT_EQ(r.status, 2) << c.error;
    EXPECT_EQ(r.out, "");
    // Only the start of stderr is fixed, so more text may follow the first line.
    EXPECT_TRUE(r.err.starts_with("zqv-sim: " + c.error + "\n")) << r.err;
  }
}

TEST(Sim, HelpPrintsTheUsageAndTheOptionsOfTheDocumentation) {
  RunOptions options;
  options.closedStdin = true;
  // Help exits 0 and writes only to stdout.
  auto r = runProgram({simPath(), "--help"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.starts_with("usage: zqv-sim [--listen ADDR]")) << r.out;

  // Every option in the documentation's table is in the help, and the other
  // way round.
  std::string doc = readFile(std::string(ZQV_SOURCE_DIR) + "/docs/simulator.md");
  std::set<std::string> documented;
  // Matches table rows that start with a backquoted option, optionally preceded by "-h", so the
  // row for "-h, --help" records "--help"; group 2 is the long option.
  std::regex row(R"(\n\| `(-h`, `)?(--[a-z-]+))");
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), row); it != std::sregex_iterator(); ++it) {
    documented.insert((*it)[2]);
  }
  std::set<std::string> helped;
  // Help lines list an option indented by two spaces, with the same optional "-h, " prefix.
  std::regex line(R"(\n  (-h, )?(--[a-z-]+))");
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), line); it != std::sregex_iterator(); ++it) {
    helped.insert((*it)[2]);
  }
  // A floor on the count, so regexes that match nothing on either side cannot pass as two equal
  // empty sets.
  EXPECT_GE(helped.size(), 10u);
  EXPECT_EQ(documented, helped);
}

TEST(Sim, ASecondSimulatorOnABusyPortExitsWithStatus1) {
  Sim first;
  // The port is everything after the last colon of the first simulator's URL.
  std::string port = first.url().substr(first.url().rfind(':') + 1);
  RunOptions options;
  options.closedStdin = true;
  options.timeoutSeconds = 20;  // a second simulator that binds would serve until killed
  auto second = runProgram({simPath(), "--port", port, "--token", "other"}, options);
  // Status 1 marks a runtime failure, distinct from status 2 for a bad command line.
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_TRUE(second.err.starts_with("zqv-sim: cannot listen on 127.0.0.1 port " + port)) << second.err;
  // The first one still answers every request alone.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(first.call("GET", "/api/v1/auth/whoami", "", kToken).status, 200);
}

/// A client on one kept-alive connection that reads each reply by its
/// Content-Length, so that a reply framed wrongly shows as garbage in the next.
class RawConnection {
 public:
  // The socket comes from the simulator's own connect helper; a negative descriptor marks failure.
  explicit RawConnection(const Sim& sim) : fd_(sim.connect()) {
    // A write to a connection the simulator closed is an error, not a signal.
    signal(SIGPIPE, SIG_IGN);
    if (fd_ < 0) ADD_FAILURE() << "connect failed";
  }
  // The object owns the descriptor; copying is deleted so it is closed only once.
  ~RawConnection() { close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // A default Reply, status 0, is what every failure path returns.
  struct Reply {
    int status = 0;
    std::string body;
  };

  /// Sends one request and reads its reply; status 0 when the connection
  /// failed or closed.
  Reply exchange(const std::string& method, const std::string& target, const std::string& body = "") {
    // Content-Length is always sent, zero included, so the simulator knows where each request ends
    // on the shared connection.
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kToken +
                          "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // A short send counts as failure; it is not retried.
    if (send(fd_, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) return {};
    std::size_t end;
    // Bytes left over from an earlier reply are used first; more are read only until the header
    // terminator appears.
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return {};
    }
    std::string head = buffer_.substr(0, end);
    // Skips the head and its four-byte blank line, so buffer_ starts at the body.
    buffer_.erase(0, end + 4);
    Reply reply;
    // The status is the three characters after "HTTP/1.1 ", e.g. "HTTP/1.1 204 No Content" gives
    // 204.
    if (!head.starts_with("HTTP/1.1 ")) return {};
    reply.status = std::stoi(head.substr(9, 3));
    std::smatch length;
    std::size_t size = 0;
    // The leading CRLF keeps the status line from matching; header names match in any case.
    // Without the header the body is taken as empty, as for a 204.
    if (std::regex_search(head, length, std::regex("\r\nContent-Length: ([0-9]+)", std::regex::icase))) {
      size = std::stoul(length[1]);
    }
    // Reads until the whole body is buffered; anything beyond it stays in buffer_ for the next
    // exchange, which is how a wrongly framed reply surfaces as garbage there.
    while (buffer_.size() < size) {
      if (!fill()) return {};
    }
    reply.body = buffer_.substr(0, size);
    buffer_.erase(0, size);
    return reply;
  }

 private:
  // Waits at most 10 seconds for data; timeout, error and the peer closing (recv returning 0) all
  // give false.
  bool fill() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) return false;  // a guard against a hang, not a measurement
    char chunk[4096];
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  // Stays -1 only if connect failed; buffer_ carries unread bytes between exchanges.
  int fd_ = -1;
  std::string buffer_;
};

TEST(Sim, AKeptAliveConnectionCarriesManyRequestsInTurn) {
  Sim sim;
  // A frozen record, whose updatedAt stays put for the conditional reads.
  ASSERT_EQ(sim.call("POST", "/_sim/deployments", R"({"id":"frozen","updatedAt":"2026-07-16T22:34:32.000Z"})").status,
            201);
  RawConnection connection(sim);
  // The first request on the connection, making 20 with the 19 below.
  auto created = connection.exchange("POST", "/api/v1/deployments", kCreate);
  ASSERT_EQ(created.status, 201) << created.body;
  std::string id = text(parse(created.body), {"deployment", "id"});
  // The shapes cycle with i % 4, so each kind of reply is followed by each other kind at least
  // once.
  for (int i = 0; i < 19; ++i) {
    SCOPED_TRACE("request " + std::to_string(i + 2));
    // Replies of every shape in turn: a record, no body, a list, an error.
    switch (i % 4) {
      case 0: {
        auto r = connection.exchange("GET", "/api/v1/deployments/frozen");
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(text(parse(r.body), {"deployment", "updatedAt"}), "2026-07-16T22:34:32.000Z");
        break;
      }
      case 1: {
        // The query stamp equals the frozen record's, so the reply is 204 with no body.
        auto r = connection.exchange("GET", "/api/v1/deployments/frozen?updatedAt=2026-07-16T22:34:32.000Z");
        ASSERT_EQ(r.status, 204);
        EXPECT_EQ(r.body, "");
        break;
      }
      case 2: {
        auto r = connection.exchange("GET", "/api/v1/deployments");
        ASSERT_EQ(r.status, 200);
        // The total is two: the frozen record and the one created above.
        EXPECT_EQ(at(parse(r.body), {"counts", "total"}), Value(2));
        break;
      }
      case 3: {
        auto r = connection.exchange("POST", "/api/v1/deployments/" + id + "/stop", "{}");
        // Stop without confirmStop is refused and changes nothing, so the same request is refused
        // again each cycle.
        ASSERT_EQ(r.status, 400);
        EXPECT_EQ(text(parse(r.body), {"code"}), "CONFIRMATION_REQUIRED");
        break;
      }
    }
  }
  // All of them came over the one connection.
  Value log = parse(sim.call("GET", "/_sim/requests").body);
  std::set<double> ports;
  // JSON numbers come back as double, hence the set of doubles.
  for (const Value& entry : std::get<Array>(log.data)) ports.insert(std::get<double>(at(entry, {"remotePort"}).data));
  // Twenty entries means only the raw connection's requests are logged, not the control requests.
  EXPECT_EQ(std::get<Array>(log.data).size(), 20u);
  EXPECT_EQ(ports.size(), 1u);
}

TEST(Sim, EveryApiPathButDeviceLoginNeedsAValidToken) {
  Sim sim;
  const std::string refused = R"({"code":"AUTHENTICATION_REQUIRED","message":"sign in again"})";
  // No token, a wrong token, and the valid token with one extra character; the last shows that a
  // prefix match is not accepted.
  for (const std::string& token : {std::string(), std::string("wrong"), std::string(kToken) + "x"}) {
    // An unknown path is refused with 401 too, not 404, when the token is bad.
    for (const char* path : {"/api/v1/auth/whoami", "/api/v1/deployments", "/api/v1/deployments/dep-000001",
                                    "/api/v1/nowhere"}) {
      auto r = sim.call("GET", path, "", token);
      EXPECT_EQ(r.status, 401) << path << " with '" << token << "'";
      EXPECT_EQ(r.body, refused);
    }
  }
  // Starting a device login needs no token.
  EXPECT_EQ(sim.call("POST", "/api/v1/auth/device/start", R"({"bundle":"tui","label":"zqv TUI"})").status, 200);

  auto whoami = sim.call("GET", "/api/v1/auth/whoami", "", kToken);
  EXPECT_EQ(whoami.status, 200);
  EXPECT_EQ(whoami.body,
            R"({"ownerId":"owner-demo","actorId":"actor-demo","email":"dev@example.test","authMethod":"device_code",)"
            R"("scopes":["deployments:read","deployments:write"]})");

  // The control endpoint invalidates the token in use.
  EXPECT_EQ(sim.call("POST", "/_sim/tokens/expire", "{}").status, 200);
  EXPECT_EQ(sim.call("GET", "/api/v1/auth/whoami", "", kToken).status, 401);
}

TEST(Sim, TokensExpireAfterTheGivenNumberOfRequests) {
  // Tokens die after two requests; --no-email makes email null, and --auto-approve 0 approves a
  // device login on its first poll.
  Sim sim({"--fault", "expire-tokens-after=2", "--no-email", "--auto-approve", "0"});
  auto first = sim.call("GET", "/api/v1/auth/whoami", "", kToken);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(text(parse(first.body), {"ownerId"}), "owner-demo");
  EXPECT_TRUE(at(parse(first.body), {"email"}).isNull());
  EXPECT_EQ(sim.call("GET", "/api/v1/auth/whoami", "", kToken).status, 200);
  // The third request with the same token is the first refused.
  EXPECT_EQ(sim.call("GET", "/api/v1/auth/whoami", "", kToken).status, 401);

  // Signing in again recovers.
  auto start = parse(sim.call("POST", "/api/v1/auth/device/start", "{}").body);
  // With auto-approve 0 the first poll already returns the new token.
  auto poll = parse(sim.call("GET", "/api/v1/auth/device/poll?deviceCode=" + text(start, {"deviceCode"})).body);
  std::string token = text(poll, {"token", "bearerToken"});
  EXPECT_EQ(sim.call("GET", "/api/v1/auth/whoami", "", token).status, 200);
}

TEST(Sim, CreatedDeploymentBecomesReadyThenVerifiedThenStopped) {
  // Time runs 600 times faster so the launch stages pass within the polling loop.
  Sim sim({"--time-scale", "600"});
  auto created = sim.call("POST", "/api/v1/deployments", kCreate, kToken);
  ASSERT_EQ(created.status, 201) << created.body;
  Value d = at(parse(created.body), {"deployment"});
  std::string id = text(d, {"id"});
  // The first created record gets the first sequential id.
  EXPECT_EQ(id, "dep-000001");
  EXPECT_EQ(text(d, {"radioSourceCidr"}), "127.0.0.1/32");
  EXPECT_EQ(text(d, {"provider"}), "aws-cli");
  EXPECT_EQ(text(d, {"region"}), "us-east-1");
  EXPECT_EQ(text(d, {"providerJob", "status"}), "queued");
  // attachTestJob stays null until attach tests are requested.
  EXPECT_TRUE(at(d, {"attachTestJob"}).isNull());

  // Seeded with the creation stamp so the first polled change is compared against it.
  std::vector<std::string> updates{text(d, {"updatedAt"})};
  d = pollUntil(sim, id, [](const Value& v) { return text(v, {"state"}) == "provider_infrastructure_ready"; }, &updates);
  EXPECT_EQ(text(d, {"state"}), "provider_infrastructure_ready");
  EXPECT_EQ(text(d, {"serviceStatus"}), "running");
  EXPECT_EQ(text(d, {"lifecycle", "label"}), "Ready");
  EXPECT_EQ(text(d, {"providerJob", "status"}), "succeeded");
  EXPECT_EQ(text(d, {"providerJob", "stage"}), "provider_infrastructure_ready");
  EXPECT_EQ(text(d, {"endpoints", "amfN2"}), "10.0.1.10:38412");
  EXPECT_FALSE(at(d, {"providerReceipt"}).isNull());

  // Every stage of the launch left an event, in order.
  Value events = at(parse(sim.call("GET", "/api/v1/deployments/" + id + "/events", "", kToken).body), {"events"});
  std::vector<std::string> stages;
  for (const Value& e : std::get<Array>(events.data)) stages.push_back(text(e, {"stage"}));
  // The expected list has "queued" twice, then one event per later stage up to ready.
  EXPECT_EQ(stages, (std::vector<std::string>{"queued", "queued", "creating_network", "launching_aws_instance",
                                              "installing_core", "checking_hosted_status",
                                              "provider_infrastructure_ready"}));
  std::string tail = text(parse(sim.call("GET", "/api/v1/deployments/" + id + "/logs", "", kToken).body), {"log", "tail"});
  EXPECT_NE(tail.find("[provider_infrastructure_ready] Core is ready\n"), std::string::npos) << tail;

  auto notConfirmed = sim.call("POST", "/api/v1/deployments/" + id + "/attach-tests", "{}", kToken);
  EXPECT_EQ(notConfirmed.status, 400);
  EXPECT_EQ(text(parse(notConfirmed.body), {"code"}), "CONFIRMATION_REQUIRED");
  // Attach tests need confirmAttachTest, like stop needs confirmStop.
  auto attach = sim.call("POST", "/api/v1/deployments/" + id + "/attach-tests", R"({"confirmAttachTest":true})", kToken);
  ASSERT_EQ(attach.status, 200) << attach.body;
  d = pollUntil(sim, id, [](const Value& v) { return at(v, {"attachVerified"}) == Value(true); }, &updates);
  EXPECT_EQ(text(d, {"state"}), "attach_verified");
  EXPECT_EQ(text(d, {"attachTestJob", "status"}), "succeeded");
  EXPECT_EQ(text(d, {"verification", "pduSession"}), "established");

  auto stop = sim.call("POST", "/api/v1/deployments/" + id + "/stop", R"({"confirmStop":true})", kToken);
  ASSERT_EQ(stop.status, 200) << stop.body;
  // The stop reply already shows the stopping stage, before the poll below.
  EXPECT_EQ(text(parse(stop.body), {"deployment", "providerJob", "stage"}), "stopping_aws_instance");
  auto again = sim.call("POST", "/api/v1/deployments/" + id + "/stop", R"({"confirmStop":true})", kToken);
  // A second stop while stopping is a state conflict, not a repeat success.
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(text(parse(again.body), {"code"}), "INVALID_STATE");
  d = pollUntil(sim, id, [](const Value& v) { return text(v, {"serviceStatus"}) == "stopped"; }, &updates);
  EXPECT_EQ(text(d, {"providerJob", "stage"}), "stopped");
  EXPECT_EQ(text(d, {"state"}), "stopped");

  // Every change carried a new, strictly later time stamp.
  for (std::size_t i = 1; i < updates.size(); ++i) EXPECT_LT(updates[i - 1], updates[i]);

  // Deletion needs confirmDelete; afterwards the id is unknown.
  auto destroyed = sim.call("DELETE", "/api/v1/deployments/" + id, R"({"confirmDelete":true})", kToken);
  ASSERT_EQ(destroyed.status, 200) << destroyed.body;
  EXPECT_EQ(text(parse(destroyed.body), {"deploymentId"}), id);
  EXPECT_EQ(sim.call("GET", "/api/v1/deployments/" + id, "", kToken).status, 404);
}

TEST(Sim, FailAndStallFaultsHoldTheProviderJob) {
  // The job fails on reaching installing_core and keeps a non-empty error.
  Sim failing({"--time-scale", "600", "--fault", "fail=installing_core"});
  std::string id = text(parse(failing.call("POST", "/api/v1/deployments", kCreate, kToken).body), {"deployment", "id"});
  Value d = pollUntil(failing, id, [](const Value& v) { return text(v, {"providerJob", "status"}) == "failed"; });
  EXPECT_EQ(text(d, {"providerJob", "stage"}), "installing_core");
  EXPECT_FALSE(text(d, {"providerJob", "error"}).empty());

  // The high time scale reaches the stalled stage quickly; there it stays.
  Sim stalling({"--time-scale", "100000", "--fault", "stall=checking_hosted_status"});
  id = text(parse(stalling.call("POST", "/api/v1/deployments", kCreate, kToken).body), {"deployment", "id"});
  d = pollUntil(stalling, id, [](const Value& v) { return text(v, {"providerJob", "stage"}) == "checking_hosted_status"; });
  std::string stalledAt = text(d, {"updatedAt"});
  // A 204 here shows the stalled record has not changed since the stamp was taken.
  auto unchanged = stalling.call("GET", "/api/v1/deployments/" + id + "?updatedAt=" + stalledAt, "", kToken);
  EXPECT_EQ(unchanged.status, 204);
  // Resuming the stuck operation is accepted and shows as a change.
  auto resumed = stalling.call("POST", "/api/v1/deployments/" + id + "/resume", R"({"confirmBillableLaunch":true})", kToken);
  ASSERT_EQ(resumed.status, 200) << resumed.body;
  EXPECT_GT(text(parse(resumed.body), {"deployment", "updatedAt"}), stalledAt);
  EXPECT_EQ(text(parse(resumed.body), {"deployment", "providerJob", "status"}), "running");
}

TEST(Sim, ConditionalReadAnswers204OnlyWhileUnchanged) {
  Sim sim;
  // The id contains "/" and "?", so it must be percent-encoded in request paths.
  auto inserted = sim.call("POST", "/_sim/deployments",
                           R"({"id":"dep/1?","name":"frozen","updatedAt":"2026-07-16T22:34:32+02:00",)"
                           R"("providerReceipt":{"big":12345678901234567890}})");
  ASSERT_EQ(inserted.status, 201) << inserted.body;
  // Inserted records are served as given, big integers digit for digit.
  EXPECT_NE(inserted.body.find(R"("providerReceipt":{"big":12345678901234567890})"), std::string::npos);

  const std::string path = "/api/v1/deployments/dep%2F1%3F";
  // The stamp is encoded, with "+" as %2B so it is not read as a space; matching stamps give 204
  // and no body.
  auto same = sim.call("GET", path + "?updatedAt=2026-07-16T22%3A34%3A32%2B02%3A00", "", kToken);
  EXPECT_EQ(same.status, 204);
  EXPECT_EQ(same.body, "");
  // One second earlier than the stored stamp, so the full record comes back.
  auto older = sim.call("GET", path + "?updatedAt=2026-07-16T22%3A34%3A31%2B02%3A00", "", kToken);
  EXPECT_EQ(older.status, 200);
  EXPECT_EQ(text(parse(older.body), {"deployment", "name"}), "frozen");
  // Only the exact decoded id matches; "dep" alone is unknown.
  EXPECT_EQ(sim.call("GET", "/api/v1/deployments/dep", "", kToken).status, 404);

  // The request log keeps the path as it was sent.
  Value log = parse(sim.call("GET", "/_sim/requests").body);
  const Array& entries = std::get<Array>(log.data);  // `log` outlives this reference
  // The three API reads are logged; the control insert is not.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(text(entries[0], {"path"}), path);
  // Path and query are logged still encoded, split at the "?".
  EXPECT_EQ(text(entries[0], {"query"}), "updatedAt=2026-07-16T22%3A34%3A32%2B02%3A00");
  // The token itself is never kept: the scheme shows, and whether it was accepted.
  EXPECT_EQ(text(entries[0], {"headers", "authorization"}), "Bearer ***");
  EXPECT_EQ(at(entries[0], {"tokenAccepted"}), Value(true));
  EXPECT_EQ(text(entries[0], {"method"}), "GET");
  // DELETE empties the log, leaving an empty JSON array.
  EXPECT_EQ(sim.call("DELETE", "/_sim/requests").status, 200);
  EXPECT_EQ(sim.call("GET", "/_sim/requests").body, "[]");
}

TEST(Sim, QuotaCountsOnlyActiveManagedCores) {
  struct Case {
    std::string name;
    std::vector<std::string> records;
    int status;
  };
  // Record fragments; each case wraps them in braces and inserts them.
  const std::string ready = R"("provider":"aws-cli","state":"provider_infrastructure_ready",)"
                            R"("providerJob":{"status":"succeeded","stage":"provider_infrastructure_ready","message":""})";
  const std::string launching = R"("provider":"aws-cli","state":"provisioning",)"
                                R"("providerJob":{"status":"running","stage":"installing_core","message":""})";
  // The state field says attach_verified, but the stage "stopped" keeps it out of the quota.
  const std::string stoppedStage = R"("provider":"aws-cli","state":"attach_verified",)"
                                   R"("providerJob":{"status":"succeeded","stage":"stopped","message":""})";
  const std::string otherProvider = R"("provider":"manual","state":"provider_infrastructure_ready",)"
                                    R"("providerJob":{"status":"running","stage":"x","message":""})";
  const std::string noJob = R"("provider":"aws-cli","state":"provider_infrastructure_ready","providerJob":null)";
  // Two counted records block a new one, while one counted record plus the uncounted kinds allows
  // it.
  for (const Case& c : std::vector<Case>{
           {"two ready", {ready, ready}, 409},
           {"ready and launching", {ready, launching}, 409},
           {"one active, the rest not", {ready, stoppedStage, otherProvider, noJob}, 201},
       }) {
    Sim sim;
    for (const std::string& record : c.records) {
      ASSERT_EQ(sim.call("POST", "/_sim/deployments", "{" + record + "}").status, 201) << c.name;
    }
    auto r = sim.call("POST", "/api/v1/deployments", kCreate, kToken);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    // Only refusals carry the QUOTA_FULL code.
    if (c.status == 409) {
      EXPECT_EQ(text(parse(r.body), {"code"}), "QUOTA_FULL") << c.name;
    }
  }
}

TEST(Sim, RefusesInvalidCreateRequests) {
  Sim sim;
  struct Case {
    std::string body;
    std::string code;
    std::string field;  // the message begins with it
  };
  // Valid values for every field a case does not vary.
  const std::string fields = R"("managedAws":true,"coreImplementation":"fivegc")";
  for (const Case& c : {
           // Cases: blank name, 64-character name, control character in the name, bad CIDR, wrong
           // case of coreImplementation, managedAws false, truncated JSON, and a non-object body.
           Case{R"({"name":"  ",)" + fields + "}", "INVALID_ARGUMENT", "name"},
           Case{R"({"name":")" + std::string(64, 'n') + R"(",)" + fields + "}", "INVALID_ARGUMENT", "name"},
           Case{R"({"name":"lab\u0007",)" + fields + "}", "INVALID_ARGUMENT", "name"},
           Case{R"({"name":"lab",)" + fields + R"(,"radioSourceCidr":"hello"})", "INVALID_ARGUMENT", "radioSourceCidr"},
           Case{R"({"name":"lab","managedAws":true,"coreImplementation":"Free5gc"})", "INVALID_ARGUMENT",
                "coreImplementation"},
           Case{R"({"name":"lab","managedAws":false,"coreImplementation":"fivegc"})", "INVALID_ARGUMENT", "managedAws"},
           Case{R"({"name":"lab",)", "INVALID_REQUEST", "request body"},
           Case{"[]", "INVALID_REQUEST", "request body"},
       }) {
    auto r = sim.call("POST", "/api/v1/deployments", c.body, kToken);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(text(parse(r.body), {"code"}), c.code) << c.body;
    // The message must begin with the field name and a space.
    EXPECT_TRUE(text(parse(r.body), {"message"}).starts_with(c.field + " ")) << c.body << ": " << r.body;
  }
  auto list = parse(sim.call("GET", "/api/v1/deployments", "", kToken).body);
  // None of the refused requests created a record.
  EXPECT_EQ(at(list, {"counts", "total"}), Value(0));
}

TEST(Sim, RefusesResumeAndAttachTestsInStatesThatDoNotAllowThem) {
  Sim sim;
  // One record ready and running, one stopped; both inserted without a token.
  sim.call("POST", "/_sim/deployments",
           R"({"id":"dep-up","provider":"aws-cli","state":"provider_infrastructure_ready","serviceStatus":"running",)"
           R"("providerJob":{"status":"succeeded","stage":"provider_infrastructure_ready","message":""}})");
  sim.call("POST", "/_sim/deployments",
           R"({"id":"dep-off","provider":"aws-cli","state":"stopped","serviceStatus":"stopped",)"
           R"("providerJob":{"status":"succeeded","stage":"stopped","message":""}})");
  struct Case {
    std::string path, body, message;
  };
  for (const Case& c : {
           // A running record cannot be resumed, and a stopped one cannot run attach tests.
           Case{"dep-up/resume", R"({"confirmBillableLaunch":true})", "deployment dep-up is already running"},
           Case{"dep-off/attach-tests", R"({"confirmAttachTest":true})", "deployment dep-off is not ready"},
       }) {
    auto r = sim.call("POST", "/api/v1/deployments/" + c.path, c.body, kToken);
    EXPECT_EQ(r.status, 409) << c.path;
    EXPECT_EQ(text(parse(r.body), {"code"}), "INVALID_STATE") << c.path;
    EXPECT_EQ(text(parse(r.body), {"message"}), c.message) << c.path;
  }
  // The refused attach left the stopped record as it was.
  EXPECT_EQ(text(parse(sim.call("GET", "/api/v1/deployments/dep-off", "", kToken).body), {"deployment", "state"}),
            "stopped");
}

TEST(Sim, DeviceLoginIsApprovedThroughThePage) {
  // With interval 0 the session reports intervalSeconds 0, so polls need not wait.
  Sim sim({"--login-interval", "0"});
  auto started = sim.call("POST", "/api/v1/auth/device/start", R"({"bundle":"tui","label":"zqv TUI"})");
  ASSERT_EQ(started.status, 200);
  Value session = parse(started.body);
  std::string deviceCode = text(session, {"deviceCode"});
  std::string userCode = text(session, {"userCode"});
  // The device code is long; the user code is two groups of four capital letters.
  EXPECT_GE(deviceCode.size(), 32u);
  EXPECT_TRUE(std::regex_match(userCode, std::regex("[A-Z]{4}-[A-Z]{4}"))) << userCode;
  // The completion link is built from the simulator's own URL.
  EXPECT_EQ(text(session, {"verificationUriComplete"}), sim.url() + "/device?user_code=" + userCode);
  EXPECT_EQ(at(session, {"intervalSeconds"}), Value(0));
  // An expiry in UTC with milliseconds.
  EXPECT_TRUE(std::regex_match(text(session, {"expiresAt"}), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));

  const std::string pollPath = "/api/v1/auth/device/poll?deviceCode=" + deviceCode;
  // Before approval a poll answers pending.
  EXPECT_EQ(sim.call("GET", pollPath).body, R"({"status":"pending"})");

  auto page = sim.call("GET", "/device?user_code=" + userCode);
  EXPECT_EQ(page.status, 200);
  // The page carries a form posting to /device/approve and shows the user code.
  EXPECT_NE(page.body.find("action=\"/device/approve\""), std::string::npos);
  EXPECT_NE(page.body.find(userCode), std::string::npos);
  // Approval is a form-encoded POST naming the user code.
  EXPECT_EQ(sim.call("POST", "/device/approve", "user_code=" + userCode).status, 200);

  auto approved = sim.call("GET", pollPath);
  EXPECT_EQ(approved.status, 200);
  std::string token = text(parse(approved.body), {"token", "bearerToken"});
  EXPECT_EQ(text(parse(approved.body), {"status"}), "approved");
  // Issued tokens carry a fixed prefix and are accepted at once.
  EXPECT_TRUE(token.starts_with("zqv_")) << token;
  EXPECT_EQ(sim.call("GET", "/api/v1/auth/whoami", "", token).status, 200);

  // The code is used up, and unknown codes are refused.
  for (const std::string& path : {pollPath, std::string("/api/v1/auth/device/poll?deviceCode=nope"),
                                  std::string("/api/v1/auth/device/poll")}) {
    // After one successful poll the code is used up; unknown and missing codes get the same 400.
    auto r = sim.call("GET", path);
    EXPECT_EQ(r.status, 400) << path;
    EXPECT_EQ(text(parse(r.body), {"code"}), "INVALID_DEVICE_CODE") << path;
  }
}

TEST(Sim, DevicePagesEscapeWhatTheyEcho) {
  Sim sim;
  // The user code is markup; it is unknown, so the page is 404 but still echoes the code, escaped.
  auto page = sim.call("GET", "/device?user_code=%3Cscript%3Ealert(1)%3C%2Fscript%3E");
  EXPECT_EQ(page.status, 404);
  EXPECT_EQ(page.body.find("<script>"), std::string::npos);
  EXPECT_NE(page.body.find("&lt;script&gt;"), std::string::npos);

  // A record whose name holds markup; the dashboard page needs no token.
  ASSERT_EQ(sim.call("POST", "/_sim/deployments", R"({"id":"d1","name":"<b>lab</b>"})").status, 201);
  auto dashboard = sim.call("GET", "/dashboard/deployments/d1");
  EXPECT_EQ(dashboard.status, 200);
  EXPECT_EQ(dashboard.body.find("<b>lab"), std::string::npos);
  EXPECT_NE(dashboard.body.find("&lt;b&gt;lab&lt;/b&gt;"), std::string::npos);
}

TEST(Sim, AutoApproveAndControlApprove) {
  // Two polls answer pending; the third approves.
  Sim sim({"--auto-approve", "2"});
  std::string code = text(parse(sim.call("POST", "/api/v1/auth/device/start", "{}").body), {"deviceCode"});
  const std::string pollPath = "/api/v1/auth/device/poll?deviceCode=" + code;
  EXPECT_EQ(sim.call("GET", pollPath).body, R"({"status":"pending"})");
  EXPECT_EQ(sim.call("GET", pollPath).body, R"({"status":"pending"})");
  EXPECT_EQ(text(parse(sim.call("GET", pollPath).body), {"status"}), "approved");

  Value session = parse(sim.call("POST", "/api/v1/auth/device/start", "{}").body);
  // The control endpoint approves by user code, with no page involved.
  EXPECT_EQ(sim.call("POST", "/_sim/approve", R"({"userCode":")" + text(session, {"userCode"}) + "\"}").status, 200);
  auto approved = sim.call("GET", "/api/v1/auth/device/poll?deviceCode=" + text(session, {"deviceCode"}));
  EXPECT_EQ(text(parse(approved.body), {"status"}), "approved");
}

TEST(Sim, InjectedFaultsReplaceTheNextMatchingReplies) {
  Sim sim;
  // A fault limited to one method and path, used twice, with its own body and content type.
  ASSERT_EQ(sim.call("POST", "/_sim/faults",
                     R"({"method":"GET","path":"/api/v1/deployments","status":503,"times":2,)"
                     R"("body":"<html>down</html>","contentType":"text/html"})")
                .status,
            200);
  // A request to another path leaves the fault unused.
  EXPECT_EQ(sim.call("GET", "/api/v1/auth/whoami", "", kToken).status, 200);  // another path
  for (int i = 0; i < 2; ++i) {
    auto r = sim.call("GET", "/api/v1/deployments", "", kToken);
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body, "<html>down</html>");
  }
  // After two matches the fault is spent.
  EXPECT_EQ(sim.call("GET", "/api/v1/deployments", "", kToken).status, 200);

  // Without method or path the fault matches every API request; times 0 keeps it in force, as the
  // three replies in a row show.
  ASSERT_EQ(sim.call("POST", "/_sim/faults", R"({"status":500,"times":0})").status, 200);
  for (int i = 0; i < 3; ++i) {
    auto r = sim.call("GET", "/api/v1/auth/whoami", "", kToken);
    EXPECT_EQ(r.status, 500);
    // A fault without a body gets the default simulated-failure JSON.
    EXPECT_EQ(r.body, R"({"code":"SIMULATED_FAILURE","message":"simulated failure"})");
  }
  // DELETE removes all faults.
  EXPECT_EQ(sim.call("DELETE", "/_sim/faults").status, 200);
  EXPECT_EQ(sim.call("GET", "/api/v1/auth/whoami", "", kToken).status, 200);
}

TEST(Sim, StartupFaultsApplyToEveryApiReply) {
  {
    // A startup status fault replaces every API reply.
    Sim sim({"--fault", "status=418"});
    auto r = sim.call("GET", "/api/v1/auth/whoami", "", kToken);
    EXPECT_EQ(r.status, 418);
    EXPECT_EQ(r.body, R"({"code":"SIMULATED_FAILURE","message":"simulated failure"})");
    EXPECT_EQ(sim.call("GET", "/_sim/requests").status, 200);  // control endpoints are spared
  }
  {
    // Error replies become a 502 HTML page.
    Sim sim({"--fault", "html-error"});
    auto r = sim.call("GET", "/api/v1/deployments", "", kToken);
    EXPECT_EQ(r.status, 502);
    EXPECT_TRUE(r.body.starts_with("<html>")) << r.body;
  }
  {
    // Successful replies carry unparsable JSON with status 200.
    Sim sim({"--fault", "malformed-json"});
    auto r = sim.call("GET", "/api/v1/auth/whoami", "", kToken);
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(core::json::parse(r.body).has_value()) << r.body;
    EXPECT_EQ(sim.call("GET", "/api/v1/auth/whoami").body,
              R"({"code":"AUTHENTICATION_REQUIRED","message":"sign in again"})");  // errors stay whole
  }
  {
    // The redirected request arrives at the target with its path and query.
    Sim target;
    // Requests are forwarded to the target's URL; the target logs exactly the forwarded one.
    Sim sim({"--fault", "redirect=" + target.url() + "/"});
    sim.call("GET", "/api/v1/deployments?x=1", "", kToken);
    Value log = parse(target.call("GET", "/_sim/requests").body);
    ASSERT_EQ(std::get<Array>(log.data).size(), 1u);
    EXPECT_EQ(text(std::get<Array>(log.data)[0], {"path"}), "/api/v1/deployments");
    EXPECT_EQ(text(std::get<Array>(log.data)[0], {"query"}), "x=1");
  }
}

TEST(Sim, SeedsManyDeploymentsWithAtMostOneActive) {
  // Ten thousand records; the list reply is checked by text, not parsed.
  Sim sim({"--seed-deployments", "10000"});
  auto r = sim.call("GET", "/api/v1/deployments", "", kToken);
  ASSERT_EQ(r.status, 200);
  // The reply runs to megabytes; read its shape without decoding it whole.
  ASSERT_TRUE(r.body.starts_with(R"({"deployments":[{"id":"dep-000001","name":"lab-0001",)"));
  std::size_t records = 0;
  // Counts each record start; searching from at + 1 avoids finding the same one again.
  for (std::size_t at = r.body.find(R"({"id":"dep-)"); at != std::string::npos; at = r.body.find(R"({"id":"dep-)", at + 1)) {
    ++records;
  }
  EXPECT_EQ(records, 10000u);
  std::size_t counts = r.body.rfind(R"("counts":)");
  ASSERT_NE(counts, std::string::npos);
  // The counts close the reply, with exactly one active record.
  EXPECT_EQ(r.body.substr(counts), R"("counts":{"active":1,"stopped":9999,"total":10000}})");

  // The last seeded record is stopped, and the first one is running.
  Value last = parse(sim.call("GET", "/api/v1/deployments/dep-010000", "", kToken).body);
  EXPECT_EQ(text(last, {"deployment", "name"}), "lab-10000");
  EXPECT_EQ(text(last, {"deployment", "providerJob", "stage"}), "stopped");
  EXPECT_EQ(text(last, {"deployment", "serviceStatus"}), "stopped");
  Value first = parse(sim.call("GET", "/api/v1/deployments/dep-000001", "", kToken).body);
  EXPECT_EQ(text(first, {"deployment", "serviceStatus"}), "running");
  // Seeded records carry at least two events.
  auto events = parse(sim.call("GET", "/api/v1/deployments/dep-000002/events", "", kToken).body);
  EXPECT_GE(std::get<Array>(at(events, {"events"}).data).size(), 2u);
}

}  // namespace
