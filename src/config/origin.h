#pragma once
/// Which service a base URL names: its origin, the unit a stored token is
/// bound to.

#include <string>
#include <string_view>

namespace config {

/// The origin of `url`: "scheme://host" or "scheme://host:port", scheme and
/// host in lower case, the scheme's default port (80 for http, 443 for
/// https) left out, and nothing of the user info, path, query or fragment.
/// So "HTTPS://API.Example.test:443/v1/" and "https://api.example.test" have
/// the same origin.
///
/// Empty when `url` does not name one service plainly: not http:// or
/// https://, no host, a port that is not a number up to 65535, or an
/// authority holding anything that address parsers may read differently
/// (white space, control characters, a backslash, a percent escape in the
/// host, more than one "@"). A stored token never goes to such an address.
std::string originOf(std::string_view url);

/// `url` as the base URL to sign in to: its origin and its path without
/// trailing slashes (no user info, query or fragment); empty when it has no
/// origin.
std::string loginURLOf(std::string_view url);

}  // namespace config
