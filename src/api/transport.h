#pragma once
/// The HTTP seam of the service client.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace api {

struct HttpRequest {
  std::string method;  // "GET", "POST" or "DELETE"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::optional<std::string> body;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

/// Sends one HTTP exchange. Abstract so tests can script replies; the real
/// implementation is CurlTransport. Implementations must allow concurrent calls.
struct Transport {
  virtual ~Transport() = default;
  virtual core::Result<HttpResponse> send(const HttpRequest& request) const = 0;
};

}  // namespace api
