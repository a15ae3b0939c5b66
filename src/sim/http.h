#pragma once
/// The HTTP exchange as the simulator's parts see it, apart from the server
/// library: a reply, a split-up API request, and the decoding of paths,
/// queries and form bodies.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

/// One HTTP reply.
struct Reply {
  int status = 200;
  std::string body;
  // With a charset, so that httplib leaves the body uncompressed: it would
  // otherwise brotli-compress a multi-megabyte list for tens of seconds.
  std::string contentType = "application/json; charset=utf-8";
  std::string location;  // set for redirects
};

/// {"code": code, "message": message} with `status`.
Reply errorReply(int status, std::string_view code, std::string_view message);

/// An /api/v1 request, already split up by the server.
struct ApiRequest {
  std::string method;
  std::vector<std::string> segments;  // decoded path segments after /api/v1
  std::map<std::string, std::string> query;  // decoded query parameters
  std::string body;
  std::string authorization;  // the Authorization header, as sent
  std::string remoteAddr;
};

/// Splits "a=1&b=2" (a query or a form body) into pairs decoded with
/// core::percentDecode, "+" as a space; a later key
/// replaces an earlier one.
std::map<std::string, std::string> parseQuery(std::string_view query);

/// The decoded segments of a path after its prefix: "/a%2Fb/c" gives
/// {"a/b", "c"}, so an escaped "/" stays inside its segment.
std::vector<std::string> pathSegments(std::string_view path);

/// A request header's value as the request log keeps it: a credential is
/// never kept. Authorization and Proxy-Authorization keep their scheme
/// ("Bearer ***"), so a test still sees that one was sent and how; cookies,
/// API keys, tokens, secrets and the like become "***". `name` in any case.
std::string loggedHeaderValue(std::string_view name, std::string_view value);

}  // namespace sim
