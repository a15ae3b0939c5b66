// The origin of a base URL; see origin.h.
#include "config/origin.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace config {

namespace {

// ASCII only, whatever the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isAlphaNumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

/// A host name or IPv4 address as written: letters, digits, ".", "-", "_"
/// and "~", nothing that needs decoding.
bool isPlainHostName(std::string_view host) {
  return !host.empty() &&
         std::all_of(host.begin(), host.end(), [](char c) { return isAlphaNumeric(c) || std::string_view(".-_~").find(c) != std::string_view::npos; });
}

/// The inside of "[...]": hexadecimal digits, ":" and "." (no zone).
bool isPlainIPv6(std::string_view inside) {
  // "%" is not allowed, so a zone such as "fe80::1%25eth0" is refused, and so is an empty "[]".
  return !inside.empty() && std::all_of(inside.begin(), inside.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
  });
}

/// User info as RFC 3986 allows it: unreserved, percent escapes, sub-delims
/// and ":".
bool isPlainUserInfo(std::string_view info) {
  return std::all_of(info.begin(), info.end(), [](char c) {
    return isAlphaNumeric(c) || std::string_view("-._~%!$&'()*+,;=:").find(c) != std::string_view::npos;
  });
}

// host and path are views into the URL given to parse and are valid only while it is.
struct Parts {
  std::string scheme;     // "http" or "https"
  std::string_view host;  // as written, "[...]" for IPv6
  std::uint32_t port = 0;
  std::string_view path;  // from the first "/" up to "?" or "#"
};

bool parse(std::string_view url, Parts& out) {
  std::string_view rest;
  for (std::string_view scheme : {"https://", "http://"}) {
    if (url.size() >= scheme.size() &&
        std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) { return a == lower(b); })) {
      out.scheme = scheme.substr(0, scheme.size() - 3);
      rest = url.substr(scheme.size());
      break;
    }
  }
  if (out.scheme.empty()) return false;
  const std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  const std::string_view after = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  out.path = after.substr(0, after.find_first_of("?#"));

  if (const std::size_t at = authority.find('@'); at != std::string_view::npos) {
    // A second "@" makes the URL ambiguous between parsers, so it is refused.
    if (authority.find('@', at + 1) != std::string_view::npos) return false;
    if (!isPlainUserInfo(authority.substr(0, at))) return false;
    authority.remove_prefix(at + 1);
  }

  std::string_view portText;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos || !isPlainIPv6(authority.substr(1, close - 1))) return false;
    out.host = authority.substr(0, close + 1);
    const std::string_view tail = authority.substr(close + 1);
    if (!tail.empty()) {
      // After "]" only nothing or ":port" may follow, so "[::1]x" fails.
      if (tail.front() != ':') return false;
      portText = tail.substr(1);
    }
  } else {
    // The first colon splits host from port. "h:1:2" leaves "1:2", which then fails the digit
    // check.
    const std::size_t colon = authority.find(':');
    out.host = authority.substr(0, colon);
    if (!isPlainHostName(out.host)) return false;
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
  }

  out.port = out.scheme == "https" ? 443 : 80;
  if (!portText.empty()) {
    if (!std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    std::uint64_t port = 0;
    // The digit check runs first, so from_chars sees digits only. A value too large for 64 bits or
    // above 65535 fails, and "08080" reads as 8080.
    auto [ptr, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (ec != std::errc() || ptr != portText.data() + portText.size() || port > 65535) return false;
    out.port = static_cast<std::uint32_t>(port);
  }
  return true;
}

std::string originFrom(const Parts& parts) {
  std::string origin = parts.scheme;
  origin += "://";
  for (char c : parts.host) origin += lower(c);
  if (parts.port != (parts.scheme == "https" ? 443u : 80u)) {
    origin += ':';
    origin += std::to_string(parts.port);
  }
  return origin;
}

}  // namespace

std::string originOf(std::string_view url) {
  Parts parts;
  if (!parse(url, parts)) return "";
  return originFrom(parts);
}

std::string loginURLOf(std::string_view url) {
  Parts parts;
  if (!parse(url, parts)) return "";
  std::string_view path = parts.path;
  while (path.ends_with('/')) path.remove_suffix(1);
  std::string out = originFrom(parts);
  out += path;
  return out;
}

}  // namespace config
