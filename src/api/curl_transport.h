#pragma once
/// The libcurl transport: the trust store and proxies of TransportSettings,
/// redirects (at most ten, credentials never sent to another scheme, host or
/// port, a POST or DELETE never turned into a GET), compressed replies, a
/// 120-second overall time-out (shorter when a request says so), replies read
/// up to a limit (kMaxReplyBytes unless it is made with another), connection
/// reuse for GETs, an exchange abandoned within a tenth of a second of its
/// request's stop, and never a request sent twice.

#include <chrono>
#include <cstddef>
#include <memory>

#include "api/transport.h"
#include "api/transport_settings.h"

namespace api {

/// Cheap to make: libcurl itself is loaded on the first exchange, so commands
/// that never reach the network do not pay for it.
class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(std::chrono::milliseconds timeout = std::chrono::seconds(120));
  explicit CurlTransport(TransportSettings settings, std::chrono::milliseconds timeout = std::chrono::seconds(120),
                         std::size_t maxReplyBytes = kMaxReplyBytes);
  ~CurlTransport() override;
  core::Result<HttpResponse> send(const HttpRequest& request) const override;
  /// Loads libcurl if it is not loaded yet.
  std::string describe() const override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace api
