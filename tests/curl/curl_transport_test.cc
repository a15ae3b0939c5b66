// The real transport against small HTTP servers on the loopback interface.
#include "api/curl_transport.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/client.h"
#include "core/clock.h"
#include "core/deadline.h"
#include "core/stop.h"
#include "testing/scripted_server.h"

namespace api {
namespace {

/// Orders header names without regard to case, as HTTP compares them.
struct CaseInsensitive {
  // Compares byte by byte after tolower, so Accept and accept are one key and get("accept") finds
  // the header whatever case the client sent.
  bool operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
      return std::tolower(x) < std::tolower(y);
    });
  }
};

/// Counts the bytes of a body read while it arrives.
struct Counter : BodyReader {
  // Only counts the bytes, so a reply at the largest limit can be checked without keeping it.
  void take(std::string_view bytes) override { this->bytes += bytes.size(); }
  std::size_t bytes = 0;
};

/// Keeps a body read while it arrives, and the number of pieces it came in.
struct Collector : BodyReader {
  // Each call is one piece as the transport delivered it; more than one piece shows the body was
  // streamed rather than handed over whole.
  void take(std::string_view piece) override {
    bytes += piece;
    ++pieces;
  }
  std::string bytes;
  int pieces = 0;
};

/// What a test server saw of one request.
struct Seen {
  std::string method;
  std::string path;  // with the query
  // A multimap, so a header sent twice is kept twice; names are looked up without regard to case.
  std::multimap<std::string, std::string, CaseInsensitive> headers;
  std::string body;
  // The client's source port: requests with the same port came over one kept connection.
  int remotePort = 0;

  bool has(const std::string& name) const { return headers.count(name) > 0; }
  // Returns the first value for the name, or an empty string when the header was not sent.
  std::string get(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

/// An HTTP server on 127.0.0.1 and a free port, recording every request.
class TestServer {
 public:
  TestServer() {
    // Allows up to 1000 requests on one connection, so the server does not close a connection that
    // the reuse tests expect to stay open.
    server_.set_keep_alive_max_count(1000);
    server_.set_tcp_nodelay(true);
    // Recorded before the reply is written, so a test sees it once its call returns.
    server_.set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      // req.target is the request target as sent, path and query together, which the dot-segment
      // test relies on.
      Seen seen{req.method, req.target, {}, req.body, req.remote_port};
      for (const auto& [name, value] : req.headers) {
        // httplib adds these itself.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
        seen.headers.emplace(name, value);
      }
      // The handler runs on the server's threads while the test reads seen() and last(), so the
      // list is guarded.
      std::lock_guard lock(mutex_);
      seen_.push_back(std::move(seen));
    });
  }
  ~TestServer() {
    // stop makes listen_after_bind return, so the join below does not wait forever.
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  httplib::Server& routes() { return server_; }

  void start() {
    // bind_to_any_port lets the system choose a free port on loopback and returns it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    // Listening runs on its own thread, and start spins until the server runs, so a request sent
    // right after start finds it accepting.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Returns a copy taken under the lock, so later requests do not change what the caller holds.
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  Seen last() const {
    std::lock_guard lock(mutex_);
    // Returns an empty Seen when nothing has arrived yet; has and get report nothing on it.
    return seen_.empty() ? Seen{} : seen_.back();
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
};

constexpr char kJson[] = "application/json";
constexpr char kDeployment[] = R"({"deployment":{"id":"d1","name":"lab"}})";

// Fixed JSON replies for the routes that the Client methods below call; the regex routes accept
// any deployment id.
void serveApi(httplib::Server& s) {
  s.Get("/api/v1/auth/whoami", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"ownerId":"o1","email":null})", kJson);
  });
  s.Post("/api/v1/auth/device/start", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"deviceCode":"dc","intervalSeconds":2})", kJson);
  });
  s.Get("/api/v1/deployments", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"deployments":[{"id":"d1"}]})", kJson);
  });
  s.Get(R"(/api/v1/deployments/([^/]+))", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kDeployment, kJson);
  });
  s.Delete(R"(/api/v1/deployments/([^/]+))", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"deploymentId":"d1","deletedAt":"t"})", kJson);
  });
  s.Post(R"(/api/v1/deployments/([^/]+)/stop)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kDeployment, kJson);
  });
}

/// The word a transport error begins with: "Get", "Post".
std::string methodWordFor(const std::string& method) {
  // For example "DELETE" gives "Delete": the first byte is kept and the rest lowered. method must
  // not be empty, as substr(1) would throw.
  std::string word = method.substr(0, 1);
  for (char c : method.substr(1)) word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return word;
}

Client clientFor(const TestServer& server, std::string token) {
  // Each call makes a new CurlTransport, so clients built here share no connections.
  return Client(server.url() + "/", std::move(token), std::make_shared<CurlTransport>());
}

TEST(CurlTransport, HeadersOnTheWire) {
  TestServer server;
  serveApi(server.routes());
  server.start();
  Client client = clientFor(server, "tok");

  ASSERT_TRUE(client.WhoAmI());
  Seen get = server.last();
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.path, "/api/v1/auth/whoami");
  // accept asks for JSON, and the token goes in a Bearer authorization header.
  EXPECT_EQ(get.get("accept"), "application/json");
  EXPECT_EQ(get.get("authorization"), "Bearer tok");
  // A GET with no body sends no content-type and no user-agent, but it offers to take compressed
  // replies.
  EXPECT_FALSE(get.has("content-type"));
  EXPECT_FALSE(get.has("user-agent"));
  EXPECT_TRUE(get.has("accept-encoding"));

  ASSERT_TRUE(client.StartDeviceLogin());
  Seen start = server.last();
  EXPECT_EQ(start.method, "POST");
  // Starting a device login sends no token, even though the client has one.
  EXPECT_FALSE(start.has("authorization"));
  EXPECT_EQ(start.get("content-type"), "application/json");
  EXPECT_EQ(start.body, R"({"bundle":"tui","label":"zqv TUI"})");
  EXPECT_FALSE(start.has("expect"));

  auto destroyed = client.Destroy("d1");
  ASSERT_TRUE(destroyed) << destroyed.error().message;
  EXPECT_EQ(destroyed->DeploymentID, "d1");
  Seen del = server.last();
  EXPECT_EQ(del.method, "DELETE");
  EXPECT_EQ(del.path, "/api/v1/deployments/d1");
  EXPECT_EQ(del.get("content-type"), "application/json");
  // 22 is the length of {"confirmDelete":true}: 1 for the brace, 15 for the quoted key, 1 for the
  // colon, 4 for true and 1 for the closing brace.
  EXPECT_EQ(del.get("content-length"), "22");
  EXPECT_EQ(del.body, R"({"confirmDelete":true})");
  EXPECT_EQ(del.get("authorization"), "Bearer tok");

  // With an empty token, no authorization header is sent at all.
  Client anonymous = clientFor(server, "");
  ASSERT_TRUE(anonymous.WhoAmI());
  EXPECT_FALSE(server.last().has("authorization"));
}

TEST(CurlTransport, SequentialRequestsShareOneConnection) {
  TestServer server;
  serveApi(server.routes());
  server.start();
  Client client = clientFor(server, "tok");
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(client.ListDeployments());
  std::vector<Seen> seen = server.seen();
  ASSERT_EQ(seen.size(), 10u);
  // Every request came from the first one's source port, so one connection carried all ten.
  for (const Seen& s : seen) EXPECT_EQ(s.remotePort, seen.front().remotePort);
}

TEST(CurlTransport, ConcurrentRequests) {
  TestServer server;
  serveApi(server.routes());
  server.start();
  Client client = clientFor(server, "tok");
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    // Four threads share one Client and its transport; each of the 40 calls must succeed and
    // decode the deployment's name.
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        auto d = client.Deployment("d1");
        if (d && d->Name == "lab") ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 40);
}

TEST(CurlTransport, RedirectsKeepTheTokenOnlyWithinTheOrigin) {
  TestServer other;
  serveApi(other.routes());
  other.start();

  TestServer origin;
  serveApi(origin.routes());
  // other has already started, so its url holds its port.
  const std::string away = other.url();
  origin.routes().Get("/elsewhere/api/v1/auth/whoami", [&](const httplib::Request&, httplib::Response& res) {
    // A 302 to the other server, which is a different origin because its port differs.
    res.set_redirect(away + "/api/v1/auth/whoami", 302);
  });
  origin.routes().Get("/moved/api/v1/auth/whoami", [](const httplib::Request&, httplib::Response& res) {
    // A redirect to a path on the same server stays within the origin.
    res.set_redirect("/api/v1/auth/whoami", 301);
  });
  // A hop away and back again still carries no token.
  origin.routes().Get("/roundtrip/api/v1/auth/whoami", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(away + "/bounce", 307);
  });
  other.routes().Get("/bounce", [&](const httplib::Request&, httplib::Response& res) {
    // origin is captured by reference, so its url is read when the request arrives, after
    // origin.start has set the port.
    res.set_redirect(origin.url() + "/api/v1/auth/whoami", 307);
  });
  origin.start();

  auto transport = std::make_shared<CurlTransport>();
  Client elsewhere(origin.url() + "/elsewhere", "tok", transport);
  ASSERT_TRUE(elsewhere.WhoAmI());
  Seen atOther = other.last();
  EXPECT_EQ(atOther.path, "/api/v1/auth/whoami");
  // The other origin gets no token but still gets the accept header.
  EXPECT_FALSE(atOther.has("authorization"));
  EXPECT_EQ(atOther.get("accept"), "application/json");
  // The first hop, at the origin, did carry the token.
  EXPECT_EQ(origin.seen().back().get("authorization"), "Bearer tok");

  Client moved(origin.url() + "/moved", "tok", transport);
  ASSERT_TRUE(moved.WhoAmI());
  Seen sameOrigin = origin.last();
  EXPECT_EQ(sameOrigin.path, "/api/v1/auth/whoami");
  EXPECT_EQ(sameOrigin.get("authorization"), "Bearer tok");

  Client roundtrip(origin.url() + "/roundtrip", "tok", transport);
  ASSERT_TRUE(roundtrip.WhoAmI());
  Seen back = origin.last();
  EXPECT_EQ(back.path, "/api/v1/auth/whoami");
  // Back at the origin after a hop elsewhere, the token is still gone.
  EXPECT_FALSE(back.has("authorization"));
}

TEST(CurlTransport, RedirectMethodRules) {
  TestServer server;
  serveApi(server.routes());
  // For each status, a POST, a DELETE and a GET route under /moved-<status> answer with a redirect
  // to the deployment or whoami path.
  for (const int status : {301, 302, 303}) {
    const std::string prefix = "/moved-" + std::to_string(status);
    server.routes().Post(prefix + "/api/v1/deployments/d1/stop", [status](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/api/v1/deployments/d1", status);
    });
    server.routes().Delete(prefix + "/api/v1/deployments/d1", [status](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/api/v1/deployments/d1", status);
    });
    server.routes().Get(prefix + "/api/v1/auth/whoami", [status](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/api/v1/auth/whoami", status);
    });
  }
  server.routes().Post("/temporary/api/v1/deployments/d1/stop", [](const httplib::Request&, httplib::Response& res) {
    // 307 keeps the method, so the POST is sent again with its body.
    res.set_redirect("/api/v1/deployments/d1/stop", 307);
  });
  server.start();
  auto transport = std::make_shared<CurlTransport>();

  // A POST or DELETE answered with 301, 302 or 303 is not turned into a GET.
  for (const std::string status : {"301", "302", "303"}) {
    SCOPED_TRACE(status);
    const std::string base = server.url() + "/moved-" + status;
    // Counted beforehand, so the check below shows whether any redirect target was requested.
    const std::size_t before = server.seen().size();
    auto stopped = Client(base, "tok", transport).StopResponse("d1");
    ASSERT_FALSE(stopped);
    // The error names the method word, the requested URL, the status and the absolute target, and
    // says why the redirect was not followed.
    EXPECT_EQ(stopped.error().message, "Post \"" + base + "/api/v1/deployments/d1/stop\": redirect " + status +
                                           " to \"" + server.url() +
                                           "/api/v1/deployments/d1\" not followed: a POST is never repeated as a GET");
    auto destroyed = Client(base, "tok", transport).Destroy("d1");
    ASSERT_FALSE(destroyed);
    EXPECT_TRUE(destroyed.error().message.starts_with("Delete \"" + base + "/api/v1/deployments/d1\": redirect " +
                                                      status + " to "))
        << destroyed.error().message;
    // Only two more requests means only the POST and the DELETE themselves reached the server.
    EXPECT_EQ(server.seen().size(), before + 2) << "a redirect was followed";

    // A GET follows them as before.
    ASSERT_TRUE(Client(base, "tok", transport).WhoAmI());
    Seen get = server.last();
    // The GET was followed to whoami and sent again as a GET.
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.path, "/api/v1/auth/whoami");
  }

  ASSERT_TRUE(Client(server.url() + "/temporary", "tok", transport).StopResponse("d1"));
  Seen post = server.last();
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.path, "/api/v1/deployments/d1/stop");
  // The body and content type survive the 307 hop.
  EXPECT_EQ(post.body, R"({"confirmStop":true})");
  EXPECT_EQ(post.get("content-type"), "application/json");
}

// The connection of the first GET is kept; the server reads the second GET
// whole and closes without a reply. The request was written, so it is not
// sent again on a new connection.
TEST(CurlTransport, GetWrittenOnAReusedConnectionIsNotRepeated) {
  testing_support::ScriptedServer server({"--mode", "close-reused", "--body", R"({"ownerId":"o1"})"});
  CurlTransport transport(std::chrono::seconds(20));
  const std::string url = server.url() + "/api/v1/auth/whoami";
  auto first = transport.send(HttpRequest{"GET", url, {}, std::nullopt});
  ASSERT_TRUE(first) << first.error().message;
  auto second = transport.send(HttpRequest{"GET", url, {}, std::nullopt});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "Get \"" + url + "\": connection closed before any reply");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The server's log shows both requests on one connection and only two requests in all, so the
  // failed GET was not sent again.
  EXPECT_EQ(requests[0].conn, requests[1].conn);

  // The next GET opens a new connection and is answered.
  auto third = transport.send(HttpRequest{"GET", url, {}, std::nullopt});
  ASSERT_TRUE(third) << third.error().message;
  // The third GET is answered and logged, so the closed connection is not used again.
  EXPECT_EQ(server.requests().size(), 3u);
}

// A POST opens a connection of its own: one that was kept may be closed
// under it after the request was written, and a POST is never sent twice.
TEST(CurlTransport, PostsAndDeletesOpenTheirOwnConnection) {
  TestServer server;
  serveApi(server.routes());
  server.start();
  Client client = clientFor(server, "tok");
  ASSERT_TRUE(client.WhoAmI());
  ASSERT_TRUE(client.StopResponse("d1"));
  ASSERT_TRUE(client.Destroy("d1"));
  ASSERT_TRUE(client.WhoAmI());
  const std::vector<Seen> seen = server.seen();
  ASSERT_EQ(seen.size(), 4u);
  // Requests 1 and 2, the POST and the DELETE, each came from a port no request before them had
  // used.
  EXPECT_NE(seen[1].remotePort, seen[0].remotePort);
  EXPECT_NE(seen[2].remotePort, seen[1].remotePort);
  EXPECT_NE(seen[2].remotePort, seen[0].remotePort);
}

TEST(CurlTransport, DotSegmentsAreSentAsTheyAre) {
  TestServer server;
  // One route matches anything under /a/, so whatever path arrives is answered.
  server.routes().Get(R"(/a/.*)", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", kJson); });
  server.start();
  CurlTransport transport;
  for (const std::string path : {"/a/./b", "/a/../b", "/a/%2E%2E/b", "/a/b/.."}) {
    auto res = transport.send(HttpRequest{"GET", server.url() + path, {}, std::nullopt});
    ASSERT_TRUE(res) << res.error().message;
    // The server sees the same path, so dot segments, even percent-encoded ones, are neither
    // resolved nor decoded.
    EXPECT_EQ(server.last().path, path);
  }
}

TEST(CurlTransport, OnlyHttpAndHttpsURLsAreSent) {
  CurlTransport transport;
  // A URL with no scheme, an ftp URL, a file URL and an http URL without a host are all refused;
  // each error still starts with the method word and the quoted URL.
  for (const std::string url : {"api.example.test/x", "ftp://127.0.0.1:1/x", "file:///etc/passwd", "http://"}) {
    auto res = transport.send(HttpRequest{"GET", url, {}, std::nullopt});
    ASSERT_FALSE(res) << url;
    EXPECT_TRUE(res.error().message.starts_with("Get \"" + url + "\": ")) << res.error().message;
  }
}

TEST(CurlTransport, RedirectsOnlyToHttpAndHttps) {
  TestServer server;
  server.routes().Get("/ftp", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("ftp://127.0.0.1:21/x", 302);
  });
  server.routes().Get("/file", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/passwd", 302);
  });
  server.start();
  CurlTransport transport;
  auto ftp = transport.send(HttpRequest{"GET", server.url() + "/ftp", {}, std::nullopt});
  ASSERT_FALSE(ftp);
  // A redirect to another scheme fails, and the error names the target URL.
  EXPECT_EQ(ftp.error().message, "Get \"ftp://127.0.0.1:21/x\": only http:// and https:// URLs are supported");
  auto file = transport.send(HttpRequest{"GET", server.url() + "/file", {}, std::nullopt});
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error().message.starts_with("Get \"file:///etc/passwd\": ")) << file.error().message;
  // Two requests in all: neither redirect target was contacted.
  EXPECT_EQ(server.seen().size(), 2u);
}

TEST(CurlTransport, RedirectLimit) {
  TestServer server;
  server.routes().Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    // Each /hop/n answers with a relative redirect to /hop/n+1, so the chain never ends by itself.
    res.set_redirect("/hop/" + std::to_string(std::stoi(req.matches[1]) + 1), 302);
  });
  server.start();
  CurlTransport transport;
  auto res = transport.send(HttpRequest{"GET", server.url() + "/hop/0", {}, std::nullopt});
  ASSERT_FALSE(res);
  // The first URL plus 10 followed redirects makes 11 requests; the error names /hop/10, whose
  // redirect was not followed.
  EXPECT_EQ(res.error().message, "Get \"" + server.url() + "/hop/10\": stopped after 10 redirects");
  EXPECT_EQ(server.seen().size(), 11u);
}

std::uint32_t crc32(std::string_view data) {
  // Starts at all ones, and the result is inverted at the end.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : data) {
    crc ^= byte;
    // Shifts one bit per step. 0u - (crc & 1u) is all ones when the low bit is 1 and zero
    // otherwise, so the polynomial is XORed in only for odd values, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

/// A gzip member holding `data` in one stored (uncompressed) deflate block.
std::string gzipStored(std::string_view data) {
  // The fixed ten-byte member header.
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  // le16 and le32 append little-endian integers, low byte first.
  auto le16 = [&](std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
  };
  auto le32 = [&](std::uint32_t v) {
    le16(v & 0xFFFF);
    le16(v >> 16);
  };
  // A block header byte for the single stored block, then its length and that length's ones'
  // complement, each 16 bits, so data must be shorter than 65536 bytes.
  out += '\x01';
  le16(static_cast<std::uint32_t>(data.size()));
  le16(~static_cast<std::uint32_t>(data.size()) & 0xFFFF);
  out += data;
  // The trailer: the CRC-32 of the data, then its length, both 32-bit little-endian.
  le32(crc32(data));
  le32(static_cast<std::uint32_t>(data.size()));
  return out;
}

TEST(CurlTransport, CompressedReplyIsExpanded) {
  TestServer server;
  server.routes().Get("/api/v1/deployments", [](const httplib::Request&, httplib::Response& res) {
    // The content is already compressed and marked as gzip by hand, so the client must expand it
    // to read the JSON.
    res.set_header("Content-Encoding", "gzip");
    res.set_content(gzipStored(R"({"deployments":[{"id":"zipped"}]})"), kJson);
  });
  server.start();
  auto list = clientFor(server, "tok").ListDeployments();
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].ID, "zipped");
}

// Only the start of an error body is read; the status and that start still
// make the error. The connection is not kept, as its reply was not read whole.
TEST(CurlTransport, ErrorBodyIsCut) {
  TestServer server;
  // A 503 carrying about 1 MiB of message, far more than is read of an error body.
  const std::string message = R"({"code":"BUSY","message":")" + std::string(1024 * 1024, 'm') + R"("})";
  server.routes().Get("/api/v1/deployments", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_content(message, kJson);
  });
  server.routes().Get("/api/v1/auth/whoami", [](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
    res.set_content(R"({"code":"AUTHENTICATION_REQUIRED","message":"sign in again"})", kJson);
  });
  server.start();
  CurlTransport transport;
  auto res = transport.send(HttpRequest{"GET", server.url() + "/api/v1/deployments", {}, std::nullopt});
  ASSERT_TRUE(res) << res.error().message;
  // A non-success status comes back as a response, not an error, with only the first
  // kMaxErrorReplyBytes of its body.
  EXPECT_EQ(res->status, 503);
  EXPECT_EQ(res->body, message.substr(0, kMaxErrorReplyBytes));

  // A short error body is kept whole on the same transport.
  auto small = transport.send(HttpRequest{"GET", server.url() + "/api/v1/auth/whoami", {}, std::nullopt});
  ASSERT_TRUE(small) << small.error().message;
  EXPECT_EQ(small->status, 401);
  EXPECT_EQ(small->body, R"({"code":"AUTHENTICATION_REQUIRED","message":"sign in again"})");
}

// A reply of exactly the limit is read whole; one byte more is refused. The
// replies are streamed without a length, so only the count of bytes decides.
void checkReplyLimitIsExact(std::size_t limit, const std::string& named) {
  TestServer server;
  auto stream = [](std::size_t total) {
    return [total](const httplib::Request&, httplib::Response& res) {
      // A chunked reply with no length, where each call writes up to 1 MiB from one shared block.
      // For limit+1 with a 1 MiB limit, the first call writes 1048576 bytes, the second writes the
      // last byte, and done then ends the reply.
      res.set_chunked_content_provider("application/json", [total, sent = std::size_t{0}](
                                                                std::size_t, httplib::DataSink& sink) mutable {
        static const std::string block(1024 * 1024, 'a');
        const std::size_t n = std::min(block.size(), total - sent);
        // n is 0 only for an empty reply. A false write means the client has gone, and returning
        // false ends the provider.
        if (n > 0 && !sink.write(block.data(), n)) return false;
        sent += n;
        if (sent == total) sink.done();
        return true;
      });
    };
  };
  server.routes().Get("/exact", stream(limit));
  server.routes().Get("/over", stream(limit + 1));
  server.start();
  // Default settings, a 120 s limit for the slow run, and limit as the largest reply that is read.
  CurlTransport transport(TransportSettings{}, std::chrono::seconds(120), limit);
  // named is how the error writes the limit, such as 1 MiB.
  const std::string tooLarge = "reply from 127.0.0.1 is larger than " + named;
  auto exact = transport.send(HttpRequest{"GET", server.url() + "/exact", {}, std::nullopt});
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(exact->body.size(), limit);
  // Room is left past the body for the JSON reader's padding.
  EXPECT_GE(exact->body.capacity(), limit + 64) << "no room for the JSON reader's padding";
  // Drops the first body before the next large reply, so two are never held at once.
  exact = {};
  auto over = transport.send(HttpRequest{"GET", server.url() + "/over", {}, std::nullopt});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, tooLarge);

  // The same limit holds for a reply read while it arrives.
  Counter counter;
  HttpRequest counted{"GET", server.url() + "/exact", {}, std::nullopt};
  // With a reader set, the body goes to counter, and the response marks it as taken.
  counted.bodyReader = &counter;
  exact = transport.send(counted);
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_TRUE(exact->bodyTaken);
  EXPECT_EQ(counter.bytes, limit);
  counted.url = server.url() + "/over";
  over = transport.send(counted);
  ASSERT_FALSE(over);
  // The limit fails the same way when the bytes go to a reader.
  EXPECT_EQ(over.error().message, tooLarge);
}

TEST(CurlTransport, ReplyLimitIsExact) { checkReplyLimitIsExact(std::size_t{1024} * 1024, "1 MiB"); }

// The same at the limit zqv ships with: four replies of 256 MiB, tens of
// seconds, so a slow test.
TEST(CurlTransportSlow, ReplyLimitIsExactAtTheDefault) { checkReplyLimitIsExact(kMaxReplyBytes, "256 MiB"); }

// A success reply goes to the request's BodyReader while it arrives, in
// pieces that make the whole body; any other reply is kept as before.
TEST(CurlTransport, SuccessBodyGoesToTheReader) {
  TestServer server;
  std::string body;
  // 200000 numbers with commas make 1288890 bytes, far more than arrives in one piece.
  for (int i = 0; i < 200000; ++i) body += std::to_string(i) + ',';
  server.routes().Get("/list", [&](const httplib::Request&, httplib::Response& res) { res.set_content(body, kJson); });
  server.routes().Get("/refused", [](const httplib::Request&, httplib::Response& res) {
    res.status = 403;
    res.set_content(R"({"code":"NO","message":"not yours"})", kJson);
  });
  server.routes().Get("/moved", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    // A 307 to /list with a body of its own; only the final body may reach the reader.
    res.set_header("Location", server.url() + "/list");
    res.set_content("the redirect's own body", "text/plain");
  });
  server.start();
  CurlTransport transport;
  for (const std::string path : {"/list", "/moved"}) {
    Collector collector;
    HttpRequest request{"GET", server.url() + path, {}, std::nullopt};
    request.bodyReader = &collector;
    auto res = transport.send(request);
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->status, 200);
    EXPECT_TRUE(res->bodyTaken);
    // The body went to the reader, so the response keeps none of it.
    EXPECT_TRUE(res->body.empty());
    EXPECT_EQ(collector.bytes, body) << path;
    EXPECT_GT(collector.pieces, 1) << "the body came in pieces";
  }
  Collector collector;
  HttpRequest request{"GET", server.url() + "/refused", {}, std::nullopt};
  request.bodyReader = &collector;
  auto refused = transport.send(request);
  ASSERT_TRUE(refused) << refused.error().message;
  EXPECT_EQ(refused->status, 403);
  // A 403 is not given to the reader: its body stays in the response and the reader sees nothing.
  EXPECT_FALSE(refused->bodyTaken);
  EXPECT_EQ(refused->body, R"({"code":"NO","message":"not yours"})");
  EXPECT_TRUE(collector.bytes.empty());
}

TEST(CurlTransport, StatusAndBodyPassThrough) {
  TestServer server;
  server.routes().Get("/api/v1/deployments/d1", [](const httplib::Request& req, httplib::Response& res) {
    // A request with updatedAt gets 204 and no body; any other request gets a 401 error.
    if (req.has_param("updatedAt")) {
      res.status = 204;
      return;
    }
    res.status = 401;
    res.set_content(R"({"code":"AUTHENTICATION_REQUIRED","message":"sign in again"})", kJson);
  });
  server.start();
  Client client = clientFor(server, "tok");
  auto unchanged = client.DeploymentResponseSince("d1", "2026-07-16T22:34:32+02:00");
  ASSERT_TRUE(unchanged) << unchanged.error().message;
  // 204 means unchanged, which the client returns as an empty optional.
  EXPECT_FALSE(unchanged->has_value());
  // The timestamp reaches the server percent-encoded, with colons as %3A and plus as %2B.
  EXPECT_EQ(server.last().path, "/api/v1/deployments/d1?updatedAt=2026-07-16T22%3A34%3A32%2B02%3A00");

  auto refused = client.Deployment("d1");
  ASSERT_FALSE(refused);
  // The 401 JSON error becomes its code and message joined by a colon.
  EXPECT_EQ(refused.error().message, "AUTHENTICATION_REQUIRED: sign in again");
}

TEST(CurlTransport, TransportErrors) {
  // Take a free port and release it, so that nothing listens there.
  int port = 0;
  {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // With sin_port left at 0, the system picks a free loopback port; getsockname reads it back,
    // and close frees it.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port = ntohs(addr.sin_port);
    ::close(fd);
  }
  // A short time-out keeps a wrong outcome from hanging the test.
  auto transport = std::make_shared<CurlTransport>(std::chrono::seconds(10));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  auto refused = Client(base, "tok", transport).ListDeployments();
  ASSERT_FALSE(refused);
  // Nothing listens there, so the connection is refused, and curl's own wording follows the method
  // and URL.
  EXPECT_EQ(refused.error().message, "Get \"" + base + "/api/v1/deployments\": Couldn't connect to server");

  auto destroyed = Client(base, "tok", transport).Destroy("d1");
  ASSERT_FALSE(destroyed);
  EXPECT_TRUE(destroyed.error().message.starts_with("Delete \"" + base + "/api/v1/deployments/d1\": "))
      << destroyed.error().message;

  // A host with a space fails with the usual method and URL prefix, and a file URL fails too.
  auto badURL = Client("http://exa mple", "tok", transport).WhoAmI();
  ASSERT_FALSE(badURL);
  EXPECT_TRUE(badURL.error().message.starts_with("Get \"http://exa mple/api/v1/auth/whoami\": "))
      << badURL.error().message;

  auto otherScheme = Client("file:///etc", "", transport).WhoAmI();
  ASSERT_FALSE(otherScheme);
}

TEST(CurlTransport, OverallTimeout) {
  TestServer server;
  std::mutex mutex;
  std::condition_variable released;
  bool done = false;
  server.routes().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mutex);
    // The handler blocks until done is set at the end, so every request to /slow outlasts the
    // limit.
    released.wait(lock, [&] { return done; });
    res.set_content("{}", kJson);
  });
  server.start();
  CurlTransport transport(std::chrono::milliseconds(200));
  auto res = transport.send(HttpRequest{"GET", server.url() + "/slow", {}, std::nullopt});
  // A request that allows more than the transport does gets the transport's
  // limit, and its end is the transport's, not the request's.
  HttpRequest patient{"GET", server.url() + "/slow", {}, std::nullopt};
  // The request asks for 10 s, but the transport's 200 ms still ends it.
  patient.timeout = std::chrono::seconds(10);
  auto bounded = transport.send(patient);
  {
    // Releasing the blocked handlers lets the server threads finish before the server is stopped.
    std::lock_guard lock(mutex);
    done = true;
  }
  released.notify_all();
  for (const auto* r : {&res, &bounded}) {
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error().message, "Get \"" + server.url() + "/slow\": Timeout was reached");
    // A transport time-out is not a call's deadline, so isDeadlineReached is false.
    EXPECT_FALSE(isDeadlineReached(r->error()));
  }
}

/// The events of `server` once one named `name` has been logged, or after
/// ten seconds: the server may log the client's going away a little after
/// the client has moved on.
std::vector<testing_support::ServerEvent> eventsOnceLogged(const testing_support::ScriptedServer& server,
                                                           const std::string& name) {
  // Polls every 20 ms for up to ten seconds, then returns whatever was logged, so a missing event
  // fails the count checks instead of hanging.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::vector<testing_support::ServerEvent> events = server.events();
    for (const auto& e : events) {
      if (e.event == name) return events;
    }
    if (std::chrono::steady_clock::now() > until) return events;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A read bounded by its call's deadline ends then against a server that
// never answers, as a deadline reached, and its connection is closed.
TEST(CurlTransport, ACallsDeadlineEndsAStalledRead) {
  testing_support::ScriptedServer server({"--mode", "stall"});
  const core::SystemClock clock;
  const Client client(server.url(), "tok", std::make_shared<CurlTransport>());
  const auto start = std::chrono::steady_clock::now();
  // bounded gives a client whose calls end at a deadline 300 ms from now on the system clock.
  auto read = client.bounded({.clock = &clock, .deadline = core::Deadline::after(clock, std::chrono::milliseconds(300))})
                  .Deployment("d1");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(read);
  // Here the end comes from the call's deadline, so the error counts as deadline reached, though
  // its message matches a transport time-out.
  EXPECT_TRUE(isDeadlineReached(read.error())) << read.error().message;
  EXPECT_EQ(read.error().message, "Get \"" + server.url() + "/api/v1/deployments/d1\": Timeout was reached");
  // Between 300 ms and 5 s: not before the deadline, and not left to some longer limit.
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(5));
  const auto events = eventsOnceLogged(server, "aborted");
  // One request and one abort: the read was not retried, and its connection was closed.
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const auto& e) { return e.event == "request"; }), 1);
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const auto& e) { return e.event == "aborted"; }), 1)
      << "the connection was closed";
}

// A stop raised while an exchange waits for its reply abandons it within a
// tenth of a second or so (measured here with room for a loaded machine),
// for a read and for a change already sent alike.
TEST(CurlTransport, AStopAbandonsAnExchangeInFlight) {
  TestServer server;
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  bool done = false;
  // Each held request bumps arrived, wakes the test and then waits for done, so no reply comes
  // while the stop is raised.
  auto hold = [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mutex);
    ++arrived;
    changed.notify_all();
    changed.wait(lock, [&] { return done; });
    res.set_content(kDeployment, kJson);
  };
  server.routes().Get("/api/v1/deployments/d1", hold);
  server.routes().Post("/api/v1/deployments/d1/stop", hold);
  server.start();
  CurlTransport transport;
  // expected counts the requests held so far: 1 after the GET, 2 after the POST.
  int expected = 0;
  for (const std::string method : {"GET", "POST"}) {
    core::StopToken stop;
    HttpRequest request{method, server.url() + "/api/v1/deployments/d1" + (method == "POST" ? "/stop" : ""), {},
                        std::nullopt};
    if (method == "POST") request.body = R"({"confirmStop":true})";
    request.stop = &stop;
    // Starts as a failure, so an exchange that never ran cannot pass.
    core::Result<HttpResponse> res = core::fail(std::string("not run"));
    std::chrono::steady_clock::time_point ended;
    std::thread exchange([&] {
      res = transport.send(request);
      ended = std::chrono::steady_clock::now();
    });
    {
      std::unique_lock lock(mutex);
      ++expected;
      // The stop is raised only once the server holds the request, so the exchange is waiting for
      // its reply.
      changed.wait(lock, [&] { return arrived == expected; });
    }
    const auto raised = std::chrono::steady_clock::now();
    stop.requestStop();
    exchange.join();
    ASSERT_FALSE(res) << method;
    EXPECT_TRUE(isCallStopped(res.error())) << res.error().message;
    // The error names the method word and the URL, and says the call was stopped.
    EXPECT_EQ(res.error().message, methodWordFor(method) + " \"" + request.url + "\": abandoned: the call was stopped");
    // Abandoning must take less than a second from the moment the stop is raised.
    EXPECT_LT(ended - raised, std::chrono::seconds(1)) << method;
    // Records the measured milliseconds in the test report.
    RecordProperty(method + "AbandonedAfterMs",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(ended - raised).count()));
  }
  {
    std::lock_guard lock(mutex);
    // Releases the held handlers so the server can answer and later stop.
    done = true;
  }
  changed.notify_all();
  // The transport is still of use afterwards.
  server.routes().Get("/api/v1/auth/whoami", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"ownerId":"o1"})", kJson);
  });
  // A later request on the same transport is answered.
  auto after = transport.send(HttpRequest{"GET", server.url() + "/api/v1/auth/whoami", {}, std::nullopt});
  EXPECT_TRUE(after) << after.error().message;
}

// A stop raised while a reply streams in without end ends the exchange
// there: nothing more is read.
TEST(CurlTransport, AStopEndsAReplyThatIsStillArriving) {
  testing_support::ScriptedServer server({"--mode", "endless"});
  core::StopToken stop;
  struct StopAfter : BodyReader {
    void take(std::string_view bytes) override {
      taken += bytes.size();
      // Raises the stop once 4 MiB have been taken.
      if (taken >= 4 * 1024 * 1024) stop->requestStop();
    }
    core::StopToken* stop = nullptr;
    std::size_t taken = 0;
  } reader;
  reader.stop = &stop;
  HttpRequest request{"GET", server.url() + "/api/v1/deployments", {}, std::nullopt};
  request.bodyReader = &reader;
  request.stop = &stop;
  auto res = CurlTransport().send(request);
  ASSERT_FALSE(res);
  EXPECT_TRUE(isCallStopped(res.error())) << res.error().message;
  // Far below 64 MiB, so reading ended soon after the stop.
  EXPECT_LT(reader.taken, std::size_t{64} * 1024 * 1024) << "read on after the stop";
  const auto events = eventsOnceLogged(server, "aborted");
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const auto& e) { return e.event == "aborted"; }), 1)
      << "the connection was closed";
}

// A request whose stop is raised, or whose call's time has run out, never
// reaches the server: not a connection, not a byte.
TEST(CurlTransport, NothingReachesTheServerAfterTheStopOrTheDeadline) {
  testing_support::ScriptedServer server({"--mode", "json", "--body", kDeployment});
  const core::SystemClock clock;
  core::StopToken stop;
  // Raised before any call is made.
  stop.requestStop();
  const Client client(server.url(), "tok", std::make_shared<CurlTransport>());
  const Client stopped = client.bounded({.stop = &stop});
  // A deadline of zero has already passed when each call begins.
  const Client late = client.bounded({.clock = &clock, .deadline = core::Deadline::after(clock, std::chrono::nanoseconds(0))});
  for (const Client* c : {&stopped, &late}) {
    const bool isStopped = c == &stopped;
    auto check = [&](const core::Error& e) {
      // Each error is exactly one of stopped or deadline reached, depending on which client made
      // the call.
      EXPECT_EQ(isCallStopped(e), isStopped) << e.message;
      EXPECT_EQ(isDeadlineReached(e), !isStopped) << e.message;
    };
    auto halted = c->StopResponse("d1");
    ASSERT_FALSE(halted);
    check(halted.error());
    auto destroyed = c->Destroy("d1");
    ASSERT_FALSE(destroyed);
    check(destroyed.error());
    CreateDeploymentRequest create;
    create.Name = "lab";
    CreateReply created = c->CreateDeployment(create);
    ASSERT_FALSE(created.result);
    check(created.result.error());
    // CreateDeployment also reports the refusal in its reply.
    EXPECT_TRUE(created.refused);
    auto read = c->Deployment("d1");
    ASSERT_FALSE(read);
    check(read.error());
  }
  HttpRequest direct{"POST", server.url() + "/api/v1/deployments/d1/stop", {}, R"({"confirmStop":true})"};
  direct.stop = &stop;
  auto res = CurlTransport().send(direct);
  ASSERT_FALSE(res);
  EXPECT_TRUE(isCallStopped(res.error())) << res.error().message;
  // sendBegun stays false: the direct send with a raised stop wrote nothing.
  EXPECT_FALSE(stop.sendBegun());

  // The server answers all the same: a request now is its first.
  ASSERT_TRUE(client.Deployment("d1"));
  const auto events = server.events();
  ASSERT_FALSE(events.empty());
  // The server's first event is a connect and it holds one request, the GET just made, so none of
  // the calls above reached it.
  EXPECT_EQ(events.front().event, "connect");
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests().front().method, "GET");
}

// Stops raced against changes on the wire: a change the server received was
// marked as sent before its stop took hold, and a cancel that found nothing
// begun saw nothing reach the server.
TEST(CurlTransport, AStopRacingAChangeNeverLetsItOutUnseen) {
  testing_support::ScriptedServer server({"--mode", "json", "--body", kDeployment});
  const Client client(server.url(), "tok", std::make_shared<CurlTransport>());
  constexpr int kRounds = 20;
  // For each round, these hold sendBegun right after the stop was raised and after the sender
  // ended.
  std::vector<bool> begun(kRounds), seenByCancel(kRounds);
  for (int i = 0; i < kRounds; ++i) {
    core::StopToken stop;
    std::atomic<int> ready{0};
    std::thread sender([&] {
      // The two threads meet on ready before going on, so the stop and the POST start close
      // together.
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
      auto res = client.bounded({.stop = &stop}).StopResponse("d" + std::to_string(i));
      // A failure after the send began may have another cause; only one with nothing begun must be
      // a stop.
      if (!res && !stop.sendBegun()) {
        EXPECT_TRUE(isCallStopped(res.error())) << res.error().message;
      }
    });
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    stop.requestStop();
    // Read right after raising the stop: false here means the stop found nothing begun.
    seenByCancel[i] = stop.sendBegun();
    sender.join();
    begun[i] = stop.sendBegun();
  }
  // Read once the last exchange is over: each received change is logged by then.
  for (const auto& request : server.requests()) {
    // For /api/v1/deployments/d7/stop the rest is 7/stop, and stoi reads 7, stopping at the slash.
    const int i = std::stoi(request.target.substr(std::string("/api/v1/deployments/d").size()));
    // Every round the server received must have been marked as begun, both after the sender ended
    // and right after the stop was raised.
    EXPECT_TRUE(begun[i]) << "round " << i << ": received but not marked as sent";
    EXPECT_TRUE(seenByCancel[i]) << "round " << i << ": received after a cancel that found nothing begun";
  }
}

}  // namespace
}  // namespace api

namespace api {
namespace {

// A proxy's refusal names the proxy and its status, never the service: a
// tunnel it will not open (https), and a 407 it answers in the service's
// place (http). A password in the proxy's address is not shown.
TransportSettings proxies(std::string http, std::string https) {
  // Builds settings holding only the two proxy addresses; the cases pass an empty string for the
  // one they do not use.
  TransportSettings settings;
  settings.httpProxy = std::move(http);
  settings.httpsProxy = std::move(https);
  return settings;
}

TEST(CurlTransport, ProxyRefusalsNameTheProxy) {
  // These servers answer every request with 403 and 407 and are used as the proxies below.
  testing_support::ScriptedServer forbidding({"--mode", "json", "--status", "403", "--body", "no"});
  testing_support::ScriptedServer asking({"--mode", "json", "--status", "407", "--body", R"({"code":"X","message":"y"})"});
  const std::string withPassword = "http://alice:secret@" + asking.hostPort();
  struct Case {
    std::string name;
    TransportSettings settings;
    std::string url;
    std::string error;
  };
  // The target host is never reached: each error comes from the proxy and names it and its status,
  // and the https cases report a refused CONNECT.
  const Case cases[] = {
      {"tunnel refused", proxies("", forbidding.url()), "https://api.example.test/api/v1/deployments",
       "Get \"https://api.example.test/api/v1/deployments\": proxy " + forbidding.url() + " refused CONNECT: 403"},
      {"tunnel needs credentials", proxies("", asking.url()), "https://api.example.test/api/v1/deployments",
       "Get \"https://api.example.test/api/v1/deployments\": proxy " + asking.url() + " refused CONNECT: 407"},
      {"request needs credentials", proxies(asking.url(), ""), "http://api.example.test/api/v1/deployments",
       "Get \"http://api.example.test/api/v1/deployments\": proxy " + asking.url() +
           " refused the request: 407 (proxy authentication required)"},
      {"password hidden", proxies(withPassword, ""), "http://api.example.test/api/v1/deployments",
       "Get \"http://api.example.test/api/v1/deployments\": proxy http://alice:***@" + asking.hostPort() +
           " refused the request: 407 (proxy authentication required)"},
  };
  for (const Case& c : cases) {
    CurlTransport transport(c.settings, std::chrono::seconds(20));
    auto res = transport.send(HttpRequest{"GET", c.url, {}, std::nullopt});
    // The status is printed only when the assertion fails, which is when res holds a response.
    ASSERT_FALSE(res) << c.name << ": status " << res->status;
    EXPECT_EQ(res.error().message, c.error) << c.name;
  }
  // Without a proxy of its own the 407 is still not the service's.
  CurlTransport direct(TransportSettings{}, std::chrono::seconds(20));
  auto res = direct.send(HttpRequest{"GET", asking.url() + "/api/v1/deployments", {}, std::nullopt});
  ASSERT_FALSE(res);
  // Reached directly, the 407 is still reported as a proxy's refusal, not as the service's error.
  EXPECT_EQ(res.error().message, "Get \"" + asking.url() +
                                     "/api/v1/deployments\": a proxy refused the request: 407 (proxy authentication required)");
}

}  // namespace
}  // namespace api
