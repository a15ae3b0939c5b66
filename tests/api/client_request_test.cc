// What the client refuses to send, and what it makes of a service's long
// error texts: base URLs, deployment ids, and cut error messages.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "api/address.h"
#include "api/client.h"
#include "testing/fake_transport.h"

namespace api {
namespace {

using testing_support::FakeTransport;

template <class T>
core::Status statusOf(const core::Result<T>& result) {
  ZQV_TRY(result);
  return core::ok();
}

TEST(BaseURLCheck, OnlyHttpAndHttpsWithAHost) {
  struct Case {
    std::string_view url;
    bool accepted;
  };
  const Case cases[] = {
      {"https://api.example.test", true},
      {"http://127.0.0.1:8080/prefix/", true},
      {"HTTPS://API.example.test", true},
      {"http://user:secret@host", true},
      {"http://[::1]:8080", true},
      {"http://host?x#y", true},
      {"api.example.com", false},
      {"api.example.com:443", false},
      {"//api.example.com", false},
      {"ftp://api.example.com", false},
      {"file:///etc/passwd", false},
      {"https:/api.example.com", false},
      {"https//api.example.com", false},
      {"http://", false},
      {"https://", false},
      {"http:///path", false},
      {"http://:8080", false},
      {"http://user@", false},
      {"http://user@:80/x", false},
      {"http://[]:80", false},
      {"http://?q", false},
      {"", false},
      {" https://api.example.test", false},
  };
  for (const Case& c : cases) {
    auto status = checkBaseURL(c.url);
    EXPECT_EQ(status.has_value(), c.accepted) << c.url;
    if (!status) {
      // Shown as every address is shown: a query's values masked.
      EXPECT_EQ(status.error().message,
                "API URL \"" + maskAddress(c.url) + "\" must begin with http:// or https:// and name a host");
    }
  }
}

TEST(BaseURLCheck, NothingIsSentForARefusedURL) {
  auto fake = std::make_shared<FakeTransport>();
  fake->setHandler([](const HttpRequest&) { return HttpResponse{200, R"({"deployments":[]})"}; });
  Client client("api.example.com", "tok", fake);
  auto list = client.ListDeployments();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message, "API URL \"api.example.com\" must begin with http:// or https:// and name a host");
  EXPECT_FALSE(client.StartDeviceLogin());
  EXPECT_FALSE(client.Destroy("d1"));
  EXPECT_EQ(fake->requestCount(), 0u);
}

TEST(DeploymentIdPath, DotsAreEscapedOnlyAsAWholeSegment) {
  EXPECT_EQ(escapePathSegment("."), "%2E");
  EXPECT_EQ(escapePathSegment(".."), "%2E%2E");
  EXPECT_EQ(escapePathSegment("..."), "...");
  EXPECT_EQ(escapePathSegment(".a"), ".a");
  EXPECT_EQ(escapePathSegment("../"), "..%2F");
}

TEST(DeploymentIdPath, EveryPerDeploymentOperationRefusesAnEmptyId) {
  auto fake = std::make_shared<FakeTransport>();
  fake->setHandler([](const HttpRequest&) { return HttpResponse{200, "{}"}; });
  Client client("https://api.example.test", "tok", fake);
  const std::pair<std::string_view, std::function<core::Status()>> operations[] = {
      {"DeploymentResponse", [&] { return statusOf(client.DeploymentResponse("")); }},
      {"Deployment", [&] { return statusOf(client.Deployment("")); }},
      {"DeploymentResponseSince",
       [&] { return statusOf(client.DeploymentResponseSince("", "2026-01-01T00:00:00Z")); }},
      {"EventsResponse", [&] { return statusOf(client.EventsResponse("")); }},
      {"Events", [&] { return statusOf(client.Events("")); }},
      {"Logs", [&] { return statusOf(client.Logs("")); }},
      {"StopResponse", [&] { return statusOf(client.StopResponse("")); }},
      {"Stop", [&] { return statusOf(client.Stop("")); }},
      {"ResumeResponse", [&] { return statusOf(client.ResumeResponse("")); }},
      {"Resume", [&] { return statusOf(client.Resume("")); }},
      {"RunAttachTestResponse", [&] { return statusOf(client.RunAttachTestResponse("")); }},
      {"RunAttachTest", [&] { return statusOf(client.RunAttachTest("")); }},
      {"Destroy", [&] { return statusOf(client.Destroy("")); }},
  };
  for (const auto& [name, call] : operations) {
    auto status = call();
    ASSERT_FALSE(status) << name;
    EXPECT_EQ(status.error().message, "deployment id is empty") << name;
  }
  EXPECT_EQ(fake->requestCount(), 0u);
}

TEST(ErrorText, LongServiceMessagesAreCutAtACharacter) {
  struct Case {
    std::string_view name;
    std::string message;
    std::string error;
  };
  const std::string code = "SERVICE_FAILURE";
  const std::string filler(512 - code.size() - 2, 'x');  // "code: " + filler is exactly 512 bytes
  const Case cases[] = {
      {"AtTheLimit", filler, code + ": " + filler},
      {"OneByteOver", filler + "y", code + ": " + filler + "\xE2\x80\xA6 (cut)"},
      // A two-byte character across the limit is left out whole.
      {"CharacterAcrossTheLimit", filler.substr(1) + "\xC3\xA9" + "z", code + ": " + filler.substr(1) + "\xE2\x80\xA6 (cut)"},
      {"Huge", std::string(60000, 'm'), code + ": " + std::string(512 - code.size() - 2, 'm') + "\xE2\x80\xA6 (cut)"},
  };
  for (const Case& c : cases) {
    const std::string body = R"({"code":")" + code + R"(","message":")" + c.message + R"("})";
    EXPECT_EQ(decodeAPIError(HttpResponse{500, body}).message, c.error) << c.name;
  }
}

}  // namespace
}  // namespace api
