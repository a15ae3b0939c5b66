// The service's address: where a request's path goes, and how the address is
// shown wherever zqv names it.
#include "api/address.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/client.h"
#include "testing/fake_transport.h"

namespace api {
namespace {

TEST(MaskAddress, HidesThePasswordAndEveryQueryValue) {
  struct Case {
    std::string_view url;
    std::string_view shown;
  };
  const Case cases[] = {
      {"https://api.example.test", "https://api.example.test"},
      {"https://api.example.test/prefix/", "https://api.example.test/prefix/"},
      {"http://alice:s3cret@host:8080/api", "http://alice:***@host:8080/api"},
      {"http://alice@host/api", "http://alice@host/api"},
      {"http://alice:@host", "http://alice:***@host"},
      {"http://a:b@c:d@host/x", "http://a:***@host/x"},
      {"http://host/a@b:c", "http://host/a@b:c"},
      {"https://host/api?key=s3cret", "https://host/api?key=***"},
      {"https://host?key=s3cret&region=eu&empty=&flag", "https://host?key=***&region=***&empty=&***"},
      {"https://u:p@host/api/?token=abc#frag", "https://u:***@host/api/?token=***#***"},
      {"https://host/api#access_token=abc", "https://host/api#***"},
      {"https://host/api?", "https://host/api?"},
      {"not a url", "not a url"},
  };
  for (const Case& c : cases) EXPECT_EQ(maskAddress(c.url), c.shown) << c.url;
}

TEST(AddressWithPath, ThePathGoesBeforeTheBaseQuery) {
  struct Case {
    std::string_view base;
    std::string_view path;
    std::string_view url;
  };
  const Case cases[] = {
      {"https://host", "/api/v1/deployments", "https://host/api/v1/deployments"},
      {"https://host/prefix///", "/api/v1/me", "https://host/prefix/api/v1/me"},
      {"https://host/prefix/?key=v", "/api/v1/me", "https://host/prefix/api/v1/me?key=v"},
      {"https://host?key=v", "/api/v1/deployments/d?updatedAt=t", "https://host/api/v1/deployments/d?updatedAt=t&key=v"},
      {"https://host/api#frag", "/api/v1/me", "https://host/api/api/v1/me"},
      {"https://host?", "/api/v1/me", "https://host/api/v1/me"},
  };
  for (const Case& c : cases) EXPECT_EQ(addressWithPath(c.base, c.path), c.url) << c.base;
  EXPECT_EQ(trimAddress("https://host/api//?k=v#f"), "https://host/api?k=v#f");
}

TEST(AddressWithPath, TheClientSendsThere) {
  auto fake = std::make_shared<testing_support::FakeTransport>();
  fake->reply(200, R"({"deployments":[]})");
  const Client client("https://host/base/?key=v", "tok", fake);
  EXPECT_EQ(client.BaseURL(), "https://host/base?key=v");
  ASSERT_TRUE(client.ListDeployments());
  ASSERT_EQ(fake->requests().size(), 1u);
  EXPECT_EQ(fake->requests()[0].url, "https://host/base/api/v1/deployments?key=v");
}

TEST(AddressWithPath, TransportErrorsNameTheAddressMasked) {
  auto fake = std::make_shared<testing_support::FakeTransport>();
  fake->setHandler([](const HttpRequest& r) -> core::Result<HttpResponse> {
    return core::fail("could not connect to " + r.url);
  });
  const Client client("https://alice:s3cret@host/base?key=hush&token=t0ken", "tok", fake);
  auto list = client.ListDeployments();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message, "could not connect to https://alice:***@host/base/api/v1/deployments?key=***&token=***");
}

}  // namespace
}  // namespace api
