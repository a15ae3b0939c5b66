#include "api/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <thread>
#include <memory>
#include <string>

#include "testing/fake_transport.h"

namespace api {
namespace {

using testing_support::FakeTransport;
using testing_support::header;

TEST(Escaping, PathSegment) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"dep-1_a.b~c", "dep-1_a.b~c"},
      {"a/b", "a%2Fb"},
      {"a?b=c", "a%3Fb=c"},
      {"../x", "..%2Fx"},
      {"$&+:=@", "$&+:=@"},
      {"; ,%#", "%3B%20%2C%25%23"},
      {"\xc3\xa9", "%C3%A9"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(escapePathSegment(c.in), c.out) << c.in;
}

TEST(Escaping, QueryComponent) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"ABCD-efgh_12.~", "ABCD-efgh_12.~"},
      {"ab+cd ef", "ab%2Bcd+ef"},
      {"2026-07-16T22:34:32+02:00", "2026-07-16T22%3A34%3A32%2B02%3A00"},
      {"a&b=c/d?e#f%", "a%26b%3Dc%2Fd%3Fe%23f%25"},
      {"\xc3\xa9", "%C3%A9"},
  };
  for (const Case& c : cases) EXPECT_EQ(escapeQueryComponent(c.in), c.out) << c.in;
}

TEST(DecodeAPIError, Texts) {
  struct Case {
    std::string_view name;
    long status;
    std::string_view body;
    std::string_view error;
  };
  const Case cases[] = {
      {"code and message", 401, R"({"code":"AUTHENTICATION_REQUIRED","message":"sign in again"})",
       "AUTHENTICATION_REQUIRED: sign in again"},
      {"only a message", 403, R"({"message":"denied"})", ": denied"},
      {"only a code", 409, R"({"code":"CONFLICT"})", "unexpected zqv API error (409)"},
      {"nested object", 400, R"({"error":{"code":"BAD","message":"nested"}})", "unexpected zqv API error (400)"},
      {"html page", 502, "<html><body><h1>502 Bad Gateway</h1></body></html>", "unexpected zqv API error (502)"},
      {"empty body", 500, "", "unexpected zqv API error (500)"},
      {"wrong type", 400, R"({"code":"X","message":7})", "unexpected zqv API error (400)"},
      {"extra keys", 429, R"({"code":"QUOTA","message":"slow down","retryAfter":3})", "QUOTA: slow down"},
  };
  for (const Case& c : cases) {
    core::Error e = decodeAPIError(HttpResponse{c.status, std::string(c.body)});
    EXPECT_EQ(e.message, c.error) << c.name;
    EXPECT_EQ(e.cause, nullptr) << c.name;
  }
}

struct Fixture {
  std::shared_ptr<FakeTransport> fake = std::make_shared<FakeTransport>();
  Client client;
  explicit Fixture(std::string base = "https://api.example.test", std::string token = "tok")
      : client(std::move(base), std::move(token), fake) {}
};

constexpr std::string_view kDetail = R"({"deployment":{"id":"d1","name":"lab"}})";
constexpr std::string_view kAction = R"({"deployment":{"id":"d1","state":"x"},"runtime":{"a":1}})";

TEST(ClientRequest, StatusHandling) {
  Fixture f;
  f.fake->reply(204, "");
  DeploymentDetailResponse out;
  auto st = f.client.get("/api/v1/deployments/d1", out);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "invalid JSON reply: unexpected end of input");

  f.fake->reply(304, "");
  st = f.client.get("/api/v1/deployments/d1", out);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "unexpected zqv API error (304)");

  f.fake->reply(404, R"({"code":"NOT_FOUND","message":"no such deployment"})");
  st = f.client.get("/api/v1/deployments/d1", out);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "NOT_FOUND: no such deployment");

  f.fake->failWith("Get \"https://api.example.test/x\": Couldn't connect to server");
  st = f.client.get("/x", out);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "Get \"https://api.example.test/x\": Couldn't connect to server");

  f.fake->reply(299, std::string(kDetail));
  EXPECT_TRUE(f.client.get("/api/v1/deployments/d1", out));
  EXPECT_EQ(out.deployment.Name, "lab");
}

TEST(ClientRequest, GetOptional) {
  Fixture f;
  DeploymentDetailResponse out;
  out.deployment.ID = "kept";
  f.fake->reply(204, "");
  auto changed = f.client.getOptional("/p", out);
  ASSERT_TRUE(changed);
  EXPECT_FALSE(*changed);
  EXPECT_EQ(out.deployment.ID, "kept");

  f.fake->reply(200, std::string(kDetail));
  changed = f.client.getOptional("/p", out);
  ASSERT_TRUE(changed);
  EXPECT_TRUE(*changed);
  EXPECT_EQ(out.deployment.ID, "d1");

  f.fake->reply(304, "");
  changed = f.client.getOptional("/p", out);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message, "unexpected zqv API error (304)");

  f.fake->reply(200, "not json");
  changed = f.client.getOptional("/p", out);
  ASSERT_FALSE(changed);
  EXPECT_TRUE(changed.error().message.starts_with("invalid JSON reply: ")) << changed.error().message;

  // The token goes with every conditional read.
  EXPECT_EQ(header(f.fake->lastRequest(), "authorization"), "Bearer tok");
}

TEST(ClientRequest, BaseURLTrailingSlashesAndPrefix) {
  struct Case {
    std::string base;
    std::string url;
  };
  const Case cases[] = {
      {"https://api.example.test", "https://api.example.test/api/v1/deployments"},
      {"https://api.example.test/", "https://api.example.test/api/v1/deployments"},
      {"https://api.example.test///", "https://api.example.test/api/v1/deployments"},
      {"http://127.0.0.1:8080/zqv/", "http://127.0.0.1:8080/zqv/api/v1/deployments"},
  };
  for (const Case& c : cases) {
    Fixture f(c.base);
    EXPECT_EQ(f.client.BaseURL(), c.url.substr(0, c.url.size() - std::string("/api/v1/deployments").size()));
    f.fake->reply(200, R"({"deployments":[]})");
    ASSERT_TRUE(f.client.ListDeployments());
    EXPECT_EQ(f.fake->lastRequest().url, c.url) << c.base;
  }
}

/// One operation call and what must go over the wire for it.
struct OperationCase {
  std::string_view name;
  std::function<bool(const Client&)> call;  // true when the call succeeded
  std::string_view reply;
  std::string_view method;
  std::string path;
  std::optional<std::string_view> body;
  bool token;
};

TEST(ClientOperations, RequestsOnTheWire) {
  const std::string id = "lab/1?x";
  const std::string escaped = "lab%2F1%3Fx";
  const std::string dep = "/api/v1/deployments/" + escaped;
  auto ok = [](const auto& result) { return result.has_value(); };
  // Replies about the deployment asked for: another one would be refused.
  const std::string detail = R"({"deployment":{"id":"lab/1?x","name":"lab"}})";
  const std::string action = R"({"deployment":{"id":"lab/1?x","state":"x"},"runtime":{"a":1}})";
  const OperationCase cases[] = {
      {"ListDeploymentsResponse", [&](const Client& c) { return ok(c.ListDeploymentsResponse()); },
       R"({"deployments":[]})", "GET", "/api/v1/deployments", std::nullopt, true},
      {"ListDeployments", [&](const Client& c) { return ok(c.ListDeployments()); }, R"({})", "GET",
       "/api/v1/deployments", std::nullopt, true},
      {"WhoAmI", [&](const Client& c) { return ok(c.WhoAmI()); }, R"({"ownerId":"o"})", "GET", "/api/v1/auth/whoami",
       std::nullopt, true},
      {"StartDeviceLogin", [&](const Client& c) { return ok(c.StartDeviceLogin()); }, R"({"deviceCode":"d"})", "POST",
       "/api/v1/auth/device/start", R"({"bundle":"tui","label":"zqv TUI"})", false},
      {"PollDeviceLogin", [&](const Client& c) { return ok(c.PollDeviceLogin("ab+c d")); }, R"({"status":"pending"})",
       "GET", "/api/v1/auth/device/poll?deviceCode=ab%2Bc+d", std::nullopt, false},
      {"DeploymentResponse", [&](const Client& c) { return ok(c.DeploymentResponse(id)); }, detail, "GET", dep,
       std::nullopt, true},
      {"Deployment", [&](const Client& c) { return ok(c.Deployment(id)); }, detail, "GET", dep, std::nullopt, true},
      {"DeploymentResponseSince",
       [&](const Client& c) { return ok(c.DeploymentResponseSince(id, "2026-07-16T22:34:32+02:00")); }, detail,
       "GET", dep + "?updatedAt=2026-07-16T22%3A34%3A32%2B02%3A00", std::nullopt, true},
      {"Events", [&](const Client& c) { return ok(c.Events(id)); }, R"({"events":[]})", "GET", dep + "/events",
       std::nullopt, true},
      {"Logs", [&](const Client& c) { return ok(c.Logs(id)); }, R"({"log":{"tail":"x"}})", "GET", dep + "/logs",
       std::nullopt, true},
      {"StopResponse", [&](const Client& c) { return ok(c.StopResponse(id)); }, action, "POST", dep + "/stop",
       R"({"confirmStop":true})", true},
      {"Stop", [&](const Client& c) { return ok(c.Stop(id)); }, action, "POST", dep + "/stop",
       R"({"confirmStop":true})", true},
      {"ResumeResponse", [&](const Client& c) { return ok(c.ResumeResponse(id)); }, action, "POST", dep + "/resume",
       R"({"confirmBillableLaunch":true})", true},
      {"Resume", [&](const Client& c) { return ok(c.Resume(id)); }, action, "POST", dep + "/resume",
       R"({"confirmBillableLaunch":true})", true},
      {"RunAttachTestResponse", [&](const Client& c) { return ok(c.RunAttachTestResponse(id)); }, action, "POST",
       dep + "/attach-tests", R"({"confirmAttachTest":true})", true},
      {"RunAttachTest", [&](const Client& c) { return ok(c.RunAttachTest(id)); }, action, "POST",
       dep + "/attach-tests", R"({"confirmAttachTest":true})", true},
      {"Destroy", [&](const Client& c) { return ok(c.Destroy(id)); }, R"({"deploymentId":"lab/1?x","deletedAt":"t"})",
       "DELETE", dep, R"({"confirmDelete":true})", true},
      {"CreateDeployment",
       [&](const Client& c) {
         CreateDeploymentRequest request;
         request.Name = "lab";
         return ok(c.CreateDeployment(request).result);
       },
       action, "POST", "/api/v1/deployments",
       R"({"name":"lab","managedAws":true,"radioSourceCidr":"","coreImplementation":"fivegc",)"
       R"("coreProfile":"minimal-sa-lab"})",
       true},
  };
  for (const OperationCase& c : cases) {
    for (std::string token : {"tok", ""}) {
      SCOPED_TRACE(std::string(c.name) + (token.empty() ? " without a token" : " with a token"));
      Fixture f("https://api.example.test/", token);
      f.fake->reply(200, std::string(c.reply));
      ASSERT_TRUE(c.call(f.client));
      ASSERT_EQ(f.fake->requestCount(), 1u);
      const HttpRequest req = f.fake->lastRequest();
      EXPECT_EQ(req.method, c.method);
      EXPECT_EQ(req.url, "https://api.example.test" + std::string(c.path));
      EXPECT_EQ(header(req, "accept"), "application/json");
      if (c.token && !token.empty()) {
        EXPECT_EQ(header(req, "authorization"), "Bearer tok");
      } else {
        EXPECT_EQ(header(req, "authorization"), std::nullopt);
      }
      if (c.body) {
        EXPECT_EQ(req.body, std::string(*c.body));
        EXPECT_EQ(header(req, "content-type"), "application/json");
      } else {
        EXPECT_EQ(req.body, std::nullopt);
        EXPECT_EQ(header(req, "content-type"), std::nullopt);
      }
      for (const auto& entry : req.headers) {
        EXPECT_FALSE(std::ranges::any_of(entry.first, [](unsigned char ch) { return std::isupper(ch); }))
            << entry.first;
      }
    }
  }
}

TEST(ClientOperations, Results) {
  Fixture f;
  f.fake->reply(200, R"({"deployments":[{"id":"a"},{"id":"b"}],"counts":{"active":1}})");
  auto whole = f.client.ListDeploymentsResponse();
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->Counts.at("active"), 1);

  f.fake->reply(200, R"({"updatedAt":"t"})");
  auto list = f.client.ListDeployments();
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());

  f.fake->reply(200, R"({"deployments":[{"id":"a"},{"id":"b"}]})");
  list = f.client.ListDeployments();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].ID, "b");

  f.fake->reply(200, R"({})");
  auto logs = f.client.Logs("d1");
  ASSERT_TRUE(logs);
  EXPECT_EQ(logs->Tail, "");
  f.fake->reply(200, R"({"log":{"tail":""}})");
  logs = f.client.Logs("d1");
  ASSERT_TRUE(logs);
  EXPECT_EQ(logs->Tail, "");

  f.fake->reply(200, R"({"events":null})");
  auto events = f.client.Events("d1");
  ASSERT_TRUE(events);
  EXPECT_TRUE(events->empty());

  f.fake->reply(200, std::string(kAction));
  auto stopped = f.client.Stop("d1");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->State, "x");
  f.fake->reply(200, std::string(kAction));
  auto resumed = f.client.ResumeResponse("d1");
  ASSERT_TRUE(resumed);
  ASSERT_TRUE(resumed->Runtime.has_value());

  f.fake->reply(200, R"({"status":"approved","token":{"bearerToken":"new"}})");
  auto poll = f.client.PollDeviceLogin("c");
  ASSERT_TRUE(poll);
  EXPECT_EQ(poll->Token.BearerToken, "new");

  f.fake->reply(401, R"({"code":"AUTHENTICATION_REQUIRED","message":"sign in again"})");
  auto who = f.client.WhoAmI();
  ASSERT_FALSE(who);
  EXPECT_EQ(who.error().message, "AUTHENTICATION_REQUIRED: sign in again");
  EXPECT_EQ(f.fake->pending(), 0u);
}

TEST(ClientOperations, ConditionalRead) {
  Fixture f;
  f.fake->reply(204, "");
  auto unchanged = f.client.DeploymentResponseSince("d1", "t");
  ASSERT_TRUE(unchanged);
  EXPECT_FALSE(unchanged->has_value());

  f.fake->reply(200, std::string(kDetail));
  auto changed = f.client.DeploymentResponseSince("d1", "t");
  ASSERT_TRUE(changed);
  ASSERT_TRUE(changed->has_value());
  EXPECT_EQ((*changed)->deployment.Name, "lab");

  f.fake->reply(200, R"({"deployment":{"id":"d1","attachVerified":"yes"}})");
  auto broken = f.client.DeploymentResponseSince("d1", "t");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, R"(json: cannot decode "attachVerified": expected a boolean)");

  f.fake->reply(503, R"({"code":"UNAVAILABLE","message":"try later"})");
  broken = f.client.DeploymentResponseSince("d1", "t");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "UNAVAILABLE: try later");
}

TEST(ClientOperations, ConcurrentUseOfOneClient) {
  Fixture f;
  f.fake->setHandler([](const HttpRequest& req) -> core::Result<HttpResponse> {
    std::string id = req.url.substr(req.url.rfind('/') + 1);
    return HttpResponse{200, R"({"deployment":{"id":")" + id + R"("}})"};
  });
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Appended rather than "d" + std::to_string(...), which g++ 12 at -O2
        // misreads as an overlapping copy (-Wrestrict).
        std::string id = "d";
        id += std::to_string(t * 100 + i);
        auto d = f.client.Deployment(id);
        if (d && d->ID == id) ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 200);
  EXPECT_EQ(f.fake->requestCount(), 200u);
}

TEST(ClientOperations, AReplyAboutAnotherDeploymentIsAFailedRead) {
  using Call = std::function<core::Status(const Client&)>;
  auto status = [](const auto& result) -> core::Status {
    if (!result) return std::unexpected(result.error());
    return core::ok();
  };
  const std::pair<std::string_view, Call> calls[] = {
      {"DeploymentResponse", [&](const Client& c) { return status(c.DeploymentResponse("dep-1")); }},
      {"DeploymentResponseSince", [&](const Client& c) { return status(c.DeploymentResponseSince("dep-1", "t")); }},
      {"StopResponse", [&](const Client& c) { return status(c.StopResponse("dep-1")); }},
      {"ResumeResponse", [&](const Client& c) { return status(c.ResumeResponse("dep-1")); }},
      {"RunAttachTestResponse", [&](const Client& c) { return status(c.RunAttachTestResponse("dep-1")); }},
  };
  const std::pair<std::string_view, std::string_view> replies[] = {
      {R"({"deployment":{"id":"dep-2","name":"other"}})",
       "the reply for deployment dep-1 is about deployment dep-2"},
      {R"({"status":"ok"})", "the reply for deployment dep-1 holds no deployment"},
      {R"({"deployment":{"id":"","name":"lab"}})", "the reply for deployment dep-1 holds no deployment"},
  };
  for (const auto& [name, call] : calls) {
    for (const auto& [body, message] : replies) {
      SCOPED_TRACE(std::string(name) + " " + std::string(body));
      Fixture f;
      f.fake->reply(200, std::string(body));
      const core::Status st = call(f.client);
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message, message);
    }
  }
  Fixture f;
  f.fake->reply(200, R"({"deploymentId":"dep-2","deletedAt":"t"})");
  auto destroyed = f.client.Destroy("dep-1");
  ASSERT_FALSE(destroyed);
  EXPECT_EQ(destroyed.error().message, "the reply for deployment dep-1 is about deployment dep-2");
}

TEST(ClientOperations, ACreateFailureTellsARefusalFromAnUnknownOutcome) {
  struct Case {
    std::string_view name;
    long status;
    std::string_view body;
    std::string_view transportError;  // the transport fails with this instead
    std::string_view message;
    bool refused;
  };
  const Case cases[] = {
      {"quota refusal", 409, R"({"code":"QUOTA_FULL","message":"full"})", "", "QUOTA_FULL: full", true},
      {"bad request", 400, R"({"code":"INVALID_REQUEST","message":"no"})", "", "INVALID_REQUEST: no", true},
      {"gateway error", 502, "<html>bad gateway</html>", "", "unexpected zqv API error (502)", false},
      {"no deployment in a 201", 201, R"({"status":"ok"})", "", "the create reply names no deployment id", false},
      {"deployment without id", 201, R"({"deployment":{"name":"lab"}})", "", "the create reply names no deployment id",
       false},
      {"connection reset", 0, "", "Recv failure: Connection reset by peer", "Recv failure: Connection reset by peer",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.transportError.empty()) {
      f.fake->reply(c.status, std::string(c.body));
    } else {
      f.fake->failWith(std::string(c.transportError));
    }
    CreateDeploymentRequest request;
    request.Name = "lab";
    const CreateReply reply = f.client.CreateDeployment(request);
    ASSERT_FALSE(reply.result);
    EXPECT_TRUE(reply.result.error().message.starts_with(c.message)) << reply.result.error().message;
    EXPECT_EQ(reply.refused, c.refused);
  }
}

}  // namespace
}  // namespace api
