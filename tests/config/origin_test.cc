// Which service a base URL names, and which token may go to it.
#include "config/origin.h"

#include <gtest/gtest.h>

#include <string>

#include "config/token_store.h"

namespace {

TEST(Origin, SchemeHostAndPortWithDefaultsAndCaseMadeOne) {
  struct Case {
    const char* url;
    const char* origin;  // "" when the URL names no service plainly
  };
  const Case cases[] = {
      {"https://api.example.test", "https://api.example.test"},
      // Path, query, fragment, trailing slashes and user info play no part.
      {"https://api.example.test/", "https://api.example.test"},
      {"https://api.example.test//v1///", "https://api.example.test"},
      {"https://api.example.test?x=1#y", "https://api.example.test"},
      {"https://alice:pw@api.example.test/v1", "https://api.example.test"},
      // Letter case of scheme and host, the default port, leading zeros.
      {"HTTPS://API.Example.TEST", "https://api.example.test"},
      {"https://api.example.test:443/v1", "https://api.example.test"},
      {"https://api.example.test:", "https://api.example.test"},
      {"http://127.0.0.1:80", "http://127.0.0.1"},
      {"http://127.0.0.1:0080/", "http://127.0.0.1"},
      {"http://127.0.0.1:8080/api", "http://127.0.0.1:8080"},
      {"https://api.example.test:80", "https://api.example.test:80"},
      {"http://api.example.test:443", "http://api.example.test:443"},
      {"http://[::1]:9000/x", "http://[::1]:9000"},
      {"https://[FE80::1]", "https://[fe80::1]"},
      // Not one plain service: no origin at all.
      {"", ""},
      {"api.example.test", ""},
      {"ftp://api.example.test", ""},
      {"https://", ""},
      {"https:///v1", ""},
      {" https://api.example.test", ""},
      {"https://api.example.test:99999", ""},
      {"https://api.example.test:44a", ""},
      {"https://api.example.test\\@evil.test", ""},
      {"https://a@b@evil.test", ""},
      {"https://evil%2etest", ""},
      {"https://api.example.test :8080", ""},
      {"https://[fe80::1%25eth0]", ""},
      {"https://[::1", ""},
      {"https://[::1]x", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(config::originOf(c.url), c.origin) << c.url;
}

TEST(Origin, TheLoginAddressKeepsThePathButNoUserInfoQueryOrTrailingSlash) {
  EXPECT_EQ(config::loginURLOf("HTTPS://u:p@Api.Example.test:443/v1//?q#f"), "https://api.example.test/v1");
  EXPECT_EQ(config::loginURLOf("http://127.0.0.1:8080/"), "http://127.0.0.1:8080");
  EXPECT_EQ(config::loginURLOf("nonsense"), "");
}

TEST(TokenToSend, AStoredTokenGoesOnlyToTheOriginThatIssuedIt) {
  const config::StoredToken file{"tok", "file", "https://a.example.test"};
  const config::StoredToken keychain{"tok", "keychain", "http://127.0.0.1:8080"};
  const config::StoredToken env{"env-tok", "env", ""};
  const config::StoredToken unknown{"tok", "file", ""};
  struct Case {
    const config::StoredToken* stored;
    const char* baseURL;
    const char* result;  // the token, or the error
  };
  const Case cases[] = {
      // The same origin, whatever the path, slashes, case or default port.
      {&file, "https://a.example.test", "tok"},
      {&file, "https://A.example.test:443/v1//", "tok"},
      {&keychain, "http://127.0.0.1:8080/", "tok"},
      // Any other scheme, host or port: no token, and the way to get one.
      {&file, "http://a.example.test",
       "no token stored for http://a.example.test; sign in with `zqv auth login --api-url http://a.example.test`"},
      {&file, "https://a.example.test:8443/v1/",
       "no token stored for https://a.example.test:8443; sign in with "
       "`zqv auth login --api-url https://a.example.test:8443/v1`"},
      {&file, "https://b.example.test/a&b",
       "no token stored for https://b.example.test; sign in with "
       "`zqv auth login --api-url 'https://b.example.test/a&b'`"},
      {&keychain, "http://127.0.0.1:8081",
       "no token stored for http://127.0.0.1:8081; sign in with `zqv auth login --api-url http://127.0.0.1:8081`"},
      {&file, "https://a.example.test.evil.test",
       "no token stored for https://a.example.test.evil.test; sign in with "
       "`zqv auth login --api-url https://a.example.test.evil.test`"},
      // A token whose service is not known goes nowhere.
      {&unknown, "https://a.example.test",
       "no token stored for https://a.example.test; sign in with `zqv auth login --api-url https://a.example.test`"},
      // Nor does a stored token go to an address that names no plain service.
      {&file, "https://a.example.test\\@b.test",
       "no stored token goes to an API URL that does not plainly name a service (http:// or https://, a host and "
       "an optional port)"},
      // ZQV_API_TOKEN is the user's own choice: it goes wherever they point it.
      {&env, "http://anywhere.test:1/x", "env-tok"},
      {&env, "not a URL", "env-tok"},
  };
  for (const Case& c : cases) {
    auto sent = config::tokenToSend(*c.stored, c.baseURL);
    EXPECT_EQ(sent ? *sent : sent.error().message, c.result) << c.stored->Source << " to " << c.baseURL;
  }
  // No token at all is no error here: the caller says what is missing.
  EXPECT_EQ(config::tokenToSend(config::StoredToken{}, "https://b.example.test").value(), "");
}

}  // namespace
