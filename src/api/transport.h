#pragma once
/// The HTTP seam of the service client.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace api {

/// The largest reply body a transport reads, counted after decompression.
/// A longer reply fails with "reply from <host> is larger than 256 MiB".
inline constexpr std::size_t kMaxReplyBytes = std::size_t{256} * 1024 * 1024;
/// The body of a reply whose status is outside 200 to 299 is cut at this
/// length: only its error message is of use.
inline constexpr std::size_t kMaxErrorReplyBytes = std::size_t{64} * 1024;

/// Takes the body of a success reply piece by piece while it arrives, so
/// that it is read while the rest is still on its way.
struct BodyReader {
  virtual ~BodyReader() = default;
  /// The next bytes of the body, in order. A failed allocation may be
  /// thrown; it ends the exchange with an out-of-memory error.
  virtual void take(std::string_view bytes) = 0;
};

struct HttpRequest {
  std::string method;  // "GET", "POST" or "DELETE"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::optional<std::string> body;
  /// When set, the body of a success reply may go here while it arrives
  /// instead of into HttpResponse::body; HttpResponse::bodyTaken says whether
  /// it did. The size limit holds all the same.
  BodyReader* bodyReader = nullptr;
};

struct HttpResponse {
  long status = 0;
  /// At most kMaxReplyBytes; at most kMaxErrorReplyBytes when the status is
  /// outside 200 to 299. Empty when the request's BodyReader took the body.
  std::string body;
  /// The whole body went to the request's BodyReader.
  bool bodyTaken = false;
};

/// Sends one HTTP exchange. Abstract so tests can script replies; the real
/// implementation is CurlTransport. Implementations must allow concurrent calls
/// and never send a request twice.
struct Transport {
  virtual ~Transport() = default;
  virtual core::Result<HttpResponse> send(const HttpRequest& request) const = 0;
  /// The HTTP library behind the exchanges and its TLS stack, for ZQV_DEBUG
  /// (e.g. "libcurl/7.88.1 OpenSSL/3.0.15"); empty when there is none to name.
  virtual std::string describe() const { return {}; }
};

}  // namespace api
