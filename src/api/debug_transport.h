#pragma once
/// ZQV_DEBUG=1: a Transport that hands every exchange to the real one and
/// writes one line about it, so that a misbehaving proxy, CA or service can
/// be seen at work. A line names the method, the URL with the values of its
/// query masked, the status (or the failure), the milliseconds, the bytes of
/// the reply and the proxy; never a header, a token or a body.

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "api/transport.h"
#include "api/transport_settings.h"
#include "core/clock.h"

namespace api {

/// The URL as a debug line shows it: a user name and password before the
/// host become "***", and so do the value of every query parameter and the
/// fragment ("?deviceCode=abc&x" reads "?deviceCode=***&x").
std::string maskedURL(std::string_view url);

/// Every http:// or https:// URL in `text` masked as maskedURL does; a URL
/// ends at white space or a double quote. For the texts of failed exchanges,
/// which name the URL they were sent to.
std::string maskURLsIn(std::string_view text);

/// The host of an absolute URL in lower case, without port or brackets.
std::string hostOf(std::string_view url);

/// Whether `host` is reached without a proxy under a no_proxy list, read as
/// libcurl reads it: "*" alone means every host; otherwise comma-separated
/// names (a leading "." is ignored), each matching itself and the names below
/// it, and IP addresses, with or without a "/bits" range.
bool bypassesProxy(std::string_view host, std::string_view noProxy);

/// "direct", or "proxy " and the proxy an exchange with `url` goes through
/// under `settings`, its user name and password masked.
std::string proxyDescription(const TransportSettings& settings, std::string_view url);

class DebugTransport final : public Transport {
 public:
  /// Lines go to `log`, one whole line at a time (exchanges of the
  /// interactive view run on several threads), each beginning "debug: ",
  /// with control characters shown as <U+XXXX>.
  DebugTransport(std::shared_ptr<const Transport> inner, TransportSettings settings, std::ostream& log,
                 const core::Clock& clock);

  core::Result<HttpResponse> send(const HttpRequest& request) const override;
  std::string describe() const override { return inner_->describe(); }

 private:
  void writeLine(const std::string& line) const;

  std::shared_ptr<const Transport> inner_;
  TransportSettings settings_;
  std::ostream& log_;
  const core::Clock& clock_;
  mutable std::mutex mutex_;
};

}  // namespace api
