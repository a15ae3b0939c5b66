// The environment read as network settings: proxies, exceptions and the trust store.
#include "api/transport_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/fake_environment.h"

namespace api {
namespace {

using testing_support::FakeEnvironment;

// Builds the expected settings from positional values. The defaults are empty proxies and no trust
// store, so `want()` is the result for an environment that sets nothing.
TransportSettings want(std::string http = "", std::string https = "", std::string noProxy = "",
                       std::optional<std::string> caFile = std::nullopt,
                       std::optional<std::string> caDirectory = std::nullopt) {
  TransportSettings s;
  s.httpProxy = std::move(http);
  s.httpsProxy = std::move(https);
  s.noProxy = std::move(noProxy);
  s.caFile = std::move(caFile);
  s.caDirectory = std::move(caDirectory);
  return s;
}

// Each fake environment is read by `transportSettingsFrom`, and all five fields are compared with
// the case's expectation.
TEST(TransportSettings, FromTheEnvironment) {
  struct Case {
    std::string_view name;
    FakeEnvironment env;
    TransportSettings want;
  };
  // The cases pin these rules. A lowercase variable beats its uppercase twin. Uppercase
  // `HTTP_PROXY` is ignored whenever `REQUEST_METHOD` is present, even if empty, while uppercase
  // `HTTPS_PROXY` is still honoured. `ALL_PROXY` or `all_proxy` fills a scheme only where no
  // scheme-specific value exists, and it never fills `noProxy`. Values are trimmed, and a blank
  // value counts as unset so the next candidate applies. Blank certificate paths give no value at
  // all.
  const Case cases[] = {
      {"Nothing", {}, want()},
      {"LowerCaseHttp", {{"http_proxy", "http://p:1"}}, want("http://p:1")},
      {"UpperCaseHttp", {{"HTTP_PROXY", "http://p:1"}}, want("http://p:1")},
      {"LowerCaseFirst", {{"http_proxy", "http://low"}, {"HTTP_PROXY", "http://up"}}, want("http://low")},
      {"UpperCaseHttpUnderCgi", {{"HTTP_PROXY", "http://evil"}, {"REQUEST_METHOD", "GET"}}, want()},
      {"UpperCaseHttpUnderCgiFallsBackToAll",
       {{"HTTP_PROXY", "http://evil"}, {"REQUEST_METHOD", ""}, {"ALL_PROXY", "socks5://all"}},
       want("socks5://all", "socks5://all", "")},
      {"LowerCaseHttpUnderCgi",
       {{"http_proxy", "http://p"}, {"REQUEST_METHOD", "POST"}},
       want("http://p")},
      {"Https",
       {{"https_proxy", "http://s"}, {"HTTPS_PROXY", "http://S"}},
       want("", "http://s", "")},
      {"UpperCaseHttps", {{"HTTPS_PROXY", "http://S"}, {"REQUEST_METHOD", "GET"}}, want("", "http://S", "")},
      {"AllProxyForBoth",
       {{"all_proxy", "http://a"}, {"https_proxy", "http://s"}},
       want("http://a", "http://s", "")},
      {"NoProxy", {{"no_proxy", "a.test"}, {"NO_PROXY", "b.test"}}, want("", "", "a.test")},
      {"UpperNoProxy", {{"NO_PROXY", "*"}}, want("", "", "*")},
      {"Trimmed", {{"http_proxy", "  http://p  \n"}}, want("http://p")},
      {"BlankIsUnset", {{"http_proxy", " "}, {"HTTP_PROXY", "http://up"}}, want("http://up")},
      {"TrustStore",
       {{"SSL_CERT_FILE", "/etc/company/ca.pem"}, {"SSL_CERT_DIR", "/etc/company/certs"}},
       want("", "", "", "/etc/company/ca.pem", "/etc/company/certs")},
      {"BlankTrustStore", {{"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", "  "}}, want()},
  };
  for (const Case& c : cases) {
    // The case name is attached to each check, so a failure names the case it came from.
    TransportSettings got = transportSettingsFrom(c.env);
    EXPECT_EQ(got.httpProxy, c.want.httpProxy) << c.name;
    EXPECT_EQ(got.httpsProxy, c.want.httpsProxy) << c.name;
    EXPECT_EQ(got.noProxy, c.want.noProxy) << c.name;
    EXPECT_EQ(got.caFile, c.want.caFile) << c.name;
    EXPECT_EQ(got.caDirectory, c.want.caDirectory) << c.name;
  }
}

// `proxyFor` picks the proxy by scheme. "HTTPS" shows the scheme match ignores case.
TEST(TransportSettings, ProxyForScheme) {
  const TransportSettings s = want("http://h", "http://s");
  EXPECT_EQ(proxyFor(s, "http"), "http://h");
  EXPECT_EQ(proxyFor(s, "https"), "http://s");
  EXPECT_EQ(proxyFor(s, "HTTPS"), "http://s");
}

}  // namespace
}  // namespace api
