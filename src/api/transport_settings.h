#pragma once
/// What the environment says about reaching the network: proxies and the
/// trust store. Read once by main and handed to the transport.

#include <optional>
#include <string>
#include <string_view>

#include "core/environment.h"

namespace api {

struct TransportSettings {
  /// Proxy for http:// URLs; empty: connect directly.
  std::string httpProxy;
  /// Proxy for https:// URLs; empty: connect directly.
  std::string httpsProxy;
  /// Hosts reached without a proxy (the usual comma-separated list, "*" for all).
  std::string noProxy;
  /// CA bundle file and hashed CA directory that replace the system's own;
  /// the system's are used for whichever is not set.
  std::optional<std::string> caFile;
  std::optional<std::string> caDirectory;

  bool operator==(const TransportSettings&) const = default;
};

/// The settings the environment gives, read as other programs on the same
/// machine read them:
/// - http:// URLs go through `http_proxy`, else `HTTP_PROXY`, else `all_proxy`
///   or `ALL_PROXY`; `HTTP_PROXY` is ignored while `REQUEST_METHOD` is set,
///   since a program run as a CGI script gets that variable from a request
///   header ("Proxy:") that anyone can send.
/// - https:// URLs go through `https_proxy`, else `HTTPS_PROXY`, else the
///   all_proxy pair.
/// - `no_proxy`, else `NO_PROXY`, lists hosts reached directly.
/// - `SSL_CERT_FILE` and `SSL_CERT_DIR` name the trust store.
/// Values are trimmed; a blank value counts as unset.
TransportSettings transportSettingsFrom(const core::Environment& env);

/// The proxy for a URL with this scheme ("http" or "https", any case); empty
/// when there is none.
const std::string& proxyFor(const TransportSettings& settings, std::string_view scheme);

}  // namespace api
