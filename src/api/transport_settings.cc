/*
 * Builds TransportSettings from environment variables, reading each through firstSet, which tries
 * names in order and skips unset or blank ones; proxyFor then picks the https or http proxy by
 * scheme.
 */
#include "api/transport_settings.h"

#include <initializer_list>

#include "core/text.h"

namespace api {

namespace {

/// The first of `names` that is set to something other than white space, trimmed.
std::optional<std::string> firstSet(const core::Environment& env, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    std::optional<std::string> value = env.lookup(name);
    if (!value) continue;
    std::string_view trimmed = core::trim(*value);
    // A value of only white space falls through to the next name: http_proxy="  " with
    // HTTP_PROXY="p:1" gives "p:1".
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

}  // namespace

TransportSettings transportSettingsFrom(const core::Environment& env) {
  TransportSettings settings;
  const std::optional<std::string> all = firstSet(env, {"all_proxy", "ALL_PROXY"});
  // Only presence counts here, not firstSet, so even a blank REQUEST_METHOD switches to CGI
  // reading.
  const bool cgi = env.lookup("REQUEST_METHOD").has_value();
  std::optional<std::string> http = cgi ? firstSet(env, {"http_proxy"}) : firstSet(env, {"http_proxy", "HTTP_PROXY"});
  // Example: http_proxy unset and ALL_PROXY="p:1" gives "p:1"; with nothing set the result is
  // empty.
  settings.httpProxy = http ? *http : all.value_or("");
  settings.httpsProxy = firstSet(env, {"https_proxy", "HTTPS_PROXY"}).value_or(all.value_or(""));
  settings.noProxy = firstSet(env, {"no_proxy", "NO_PROXY"}).value_or("");
  settings.caFile = firstSet(env, {"SSL_CERT_FILE"});
  settings.caDirectory = firstSet(env, {"SSL_CERT_DIR"});
  return settings;
}

const std::string& proxyFor(const TransportSettings& settings, std::string_view scheme) {
  return core::equalsIgnoreCase(scheme, "https") ? settings.httpsProxy : settings.httpProxy;
}

}  // namespace api
