#pragma once
/// The libcurl transport: system trust store, proxies from the environment,
/// redirects (at most ten, credentials never sent to another host or port),
/// compressed replies, a 120-second overall time-out, connection reuse.

#include <chrono>
#include <memory>

#include "api/transport.h"

namespace api {

/// Cheap to make: libcurl itself is loaded on the first exchange, so commands
/// that never reach the network do not pay for it.
class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(std::chrono::milliseconds timeout = std::chrono::seconds(120));
  ~CurlTransport() override;
  core::Result<HttpResponse> send(const HttpRequest& request) const override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace api
