/*
 * Holds the request and reply helpers shared by the simulator. It builds the {"code","message"}
 * error body, splits queries and form bodies into decoded pairs, and splits paths into decoded
 * segments. It also masks credential-bearing header values before they reach the request log.
 */
#include "sim/http.h"

#include "core/json.h"
#include "core/text.h"

namespace sim {

Reply errorReply(int status, std::string_view code, std::string_view message) {
  Reply r;
  r.status = status;
  core::json::Writer w(r.body, core::json::Style::compact);
  w.beginObject();
  w.key("code");
  w.string(code);
  w.key("message");
  w.string(message);
  w.endObject();
  w.finish();
  return r;
}

std::map<std::string, std::string> parseQuery(std::string_view query) {
  std::map<std::string, std::string> params;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty pairs from "&&" or a trailing "&" are skipped. A pair with no "=" maps its key to an
    // empty string, so "a=1&&b" gives a="1" and b="".
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string key = core::percentDecode(pair.substr(0, eq), core::Plus::space);
    std::string value =
        eq == std::string_view::npos ? std::string() : core::percentDecode(pair.substr(eq + 1), core::Plus::space);
    params[key] = value;
  }
  return params;
}

std::vector<std::string> pathSegments(std::string_view path) {
  std::vector<std::string> segments;
  while (!path.empty()) {
    // Each segment is assumed to start with "/", and that character is dropped. The split happens
    // before decoding, so "%2F" stays inside its segment. A trailing slash yields a final empty
    // segment: "/a/" gives {"a", ""}.
    path.remove_prefix(1);  // the "/"
    std::size_t slash = path.find('/');
    segments.push_back(core::percentDecode(path.substr(0, slash)));
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  return segments;
}

namespace {

/// Header names that carry a credential: the usual ones by name, and any
/// whose name says it holds a key, token, secret, password, session or
/// signature (X-Api-Key, X-Auth-Token, X-Amz-Security-Token, ...).
bool carriesCredential(std::string_view lower) {
  static constexpr std::string_view kNamed[] = {"authorization", "proxy-authorization", "cookie", "cookie2",
                                                "set-cookie", "set-cookie2"};
  static constexpr std::string_view kWords[] = {"auth", "key", "token", "secret", "password", "passwd",
                                                "session", "credential", "signature", "cookie"};
  for (std::string_view n : kNamed) {
    if (lower == n) return true;
  }
  for (std::string_view w : kWords) {
    // This is a substring match on the lowercased name. "x-api-key" and "x-session-id" are both
    // masked.
    if (lower.find(w) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::string loggedHeaderValue(std::string_view name, std::string_view value) {
  const std::string lower = core::toLowerASCII(name);
  // An empty value is returned as it is, with nothing to hide.
  if (!carriesCredential(lower) || value.empty()) return std::string(value);
  if (lower == "authorization" || lower == "proxy-authorization") {
    const std::string_view trimmed = core::trim(value);
    // The value is trimmed first, so leading spaces cannot make an empty scheme. "Bearer abc"
    // becomes "Bearer ***", while a bare "abc" with no space falls through to "***".
    const std::size_t space = trimmed.find(' ');
    if (space != std::string_view::npos) {
      std::string shown(trimmed.substr(0, space));
      shown += " ***";
      return shown;
    }
  }
  return "***";
}

}  // namespace sim
