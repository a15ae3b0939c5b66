#pragma once
/// The HTTP seam of the service client.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/stop.h"

namespace api {

/// The largest reply body a transport reads unless it is made with another
/// limit, counted after decompression. A longer reply fails with
/// "reply from <host> is larger than 256 MiB".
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
  /// The time the exchange may take: zero leaves the transport's own limit
  /// (120 s); otherwise the shorter of the two. Running out of this bound
  /// (not the transport's own) fails with an error that isDeadlineReached
  /// recognises.
  std::chrono::nanoseconds timeout{0};
  /// When raised, the exchange is abandoned at once: nothing more is sent or
  /// read, and it fails with an error that isCallStopped recognises. Raised
  /// before the send, nothing is sent at all.
  const core::StopToken* stop = nullptr;
};

/// The error of an exchange that ran out of its request's own time bound,
/// or was not sent because that time had passed: `text` to be read, and a
/// mark that isDeadlineReached finds behind it.
core::Error deadlineReached(std::string text);
/// The error of an exchange abandoned, or never sent, because its request's
/// stop was raised; isCallStopped recognises it.
core::Error callStopped(std::string text);
/// Whether `error`, or an error it wraps, is one of the two above.
bool isDeadlineReached(const core::Error& error);
bool isCallStopped(const core::Error& error);

struct HttpResponse {
  long status = 0;
  /// At most the transport's reply limit; at most kMaxErrorReplyBytes when the status is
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
