#include "api/debug_transport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "testing/fake_clock.h"
#include "testing/fake_transport.h"

namespace {

TEST(MaskedURL, HidesQueryValuesUserInfoAndFragment) {
  struct Case {
    std::string url;
    std::string shown;
  };
  const Case cases[] = {
      {"https://api.example.test/api/v1/deployments", "https://api.example.test/api/v1/deployments"},
      {"http://h/api/v1/auth/device/poll?deviceCode=abc123", "http://h/api/v1/auth/device/poll?deviceCode=***"},
      {"http://h/p?a=1&b=&flag&c=x%3Dy", "http://h/p?a=***&b=***&flag&c=***"},
      {"https://user:pw@h:8443/p?x=1#frag", "https://***@h:8443/p?x=***#***"},
      {"https://h/p#frag?not=query", "https://h/p#***"},
      {"http://h?x=1", "http://h?x=***"},
      {"not a url?x=1", "not a url?x=1"},
  };
  for (const Case& c : cases) EXPECT_EQ(api::maskedURL(c.url), c.shown) << c.url;

  EXPECT_EQ(api::maskURLsIn(R"(Get "https://h/p?deviceCode=abc": Couldn't connect; see http://x/y?t=1 now)"),
            R"(Get "https://h/p?deviceCode=***": Couldn't connect; see http://x/y?t=*** now)");
}

TEST(BypassesProxy, ReadsNoProxyAsLibcurlDoes) {
  struct Case {
    std::string host;
    std::string noProxy;
    bool direct;
  };
  const Case cases[] = {
      {"api.example.test", "", false},
      {"api.example.test", "*", true},
      {"api.example.test", "example.test", true},
      {"api.example.test", " other.test , .example.test ", true},
      {"api.example.test", "EXAMPLE.test", true},
      {"example.test", "api.example.test", false},
      {"badexample.test", "example.test", false},
      {"127.0.0.1", "localhost,127.0.0.1", true},
      {"10.1.2.3", "10.0.0.0/8", true},
      {"11.1.2.3", "10.0.0.0/8", false},
      {"::1", "[::1]", true},
      {"fd00::5", "fd00::/16", true},
      {"127.0.0.1", "*.example.test", false},
  };
  for (const Case& c : cases) EXPECT_EQ(api::bypassesProxy(c.host, c.noProxy), c.direct) << c.host << " / " << c.noProxy;
}

TEST(ProxyDescription, NamesTheProxyOfTheSchemeWithoutItsCredentials) {
  api::TransportSettings settings;
  settings.httpsProxy = "http://alice:secret@proxy.corp:3128";
  settings.httpProxy = "proxy.corp:8080";
  settings.noProxy = "internal.corp";
  EXPECT_EQ(api::proxyDescription(settings, "https://api.example.test/x"), "proxy http://***@proxy.corp:3128");
  EXPECT_EQ(api::proxyDescription(settings, "http://api.example.test/x"), "proxy proxy.corp:8080");
  EXPECT_EQ(api::proxyDescription(settings, "https://svc.internal.corp/x"), "direct");
  EXPECT_EQ(api::proxyDescription(api::TransportSettings{}, "https://api.example.test/x"), "direct");
}

TEST(DebugTransport, PassesEveryExchangeOnAndWritesOneLineEach) {
  auto inner = std::make_shared<testing_support::FakeTransport>();
  testing_support::FakeClock clock;
  std::ostringstream log;
  api::DebugTransport debug(inner, api::TransportSettings{}, log, clock);

  inner->setHandler([&](const api::HttpRequest&) -> core::Result<api::HttpResponse> {
    clock.sleep(std::chrono::milliseconds(42));
    return api::HttpResponse{200, R"({"secret":"body"})"};
  });
  api::HttpRequest request{"GET", "https://h/api/v1/x?updatedAt=2026", {{"authorization", "Bearer tok-1"}}, {}};
  auto reply = debug.send(request);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, R"({"secret":"body"})");
  ASSERT_EQ(inner->requests().size(), 1u);
  EXPECT_EQ(inner->requests()[0].headers, request.headers);

  inner->failWith("Post \"https://h/api/v1/y?k=v\": line one\nline two\x1b[2J");
  auto failed = debug.send({"POST", "https://h/api/v1/y?k=v", {}, std::string("{\"confirm\":true}")});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Post \"https://h/api/v1/y?k=v\": line one\nline two\x1b[2J");

  EXPECT_EQ(log.str(),
            "debug: GET https://h/api/v1/x?updatedAt=*** 200 42 ms 17 bytes direct\n"
            "debug: POST https://h/api/v1/y?k=*** failed 0 ms direct: Post \"https://h/api/v1/y?k=***\": "
            "line one<U+000A>line two<U+001B>[2J\n");
}

}  // namespace
