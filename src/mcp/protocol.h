#pragma once
/// JSON-RPC 2.0 as zqv-mcp speaks it: one compact message per line. Reading
/// a line gives a request, a notification, a response to one of our own
/// requests, or the error answer for a line that is none of these. Writing
/// gives whole lines without their line feed.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json.h"

namespace mcp {

/// The longest line read; a longer one is answered -32600 and skipped.
inline constexpr std::size_t kMaxLineBytes = std::size_t{4} * 1024 * 1024;

/// The longest request id taken, as written: an id is kept while its call
/// waits and runs. A longer one is an invalid request.
inline constexpr std::size_t kMaxIdBytes = 1024;

/// The most JSON values a message may hold (every string, number, literal,
/// object and array counts): a message is held parsed while it is read, and
/// parsed values take many times the bytes of their text. No message of
/// this protocol comes near it.
inline constexpr std::size_t kMaxValues = 100000;

/// JSON-RPC and protocol error codes.
namespace codes {
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kMissingRequiredClientCapability = -32021;
inline constexpr int kUnsupportedProtocolVersion = -32022;
}  // namespace codes

/// A request id as it came: `json` is its JSON text as written (a string
/// literal with its escapes, or the number's own spelling), echoed back
/// unchanged; `key` compares ids however they were spelled ("1" and "1.0"
/// are one id, and so are "A" and "\u0041").
struct RequestId {
  std::string json;
  std::string key;
  friend bool operator==(const RequestId& a, const RequestId& b) { return a.key == b.key; }
};

/// The id of an answer to a message whose id could not be read.
RequestId nullId();
/// The id that `value` (a string or a number) names, spelled as `value` is
/// written; nullopt for any other JSON value.
std::optional<RequestId> idOf(const core::json::Value& value);

struct Request {
  RequestId id;
  std::string method;
  /// The params object; an empty object when the message had none.
  core::json::Object params;
};

struct Notification {
  std::string method;
  core::json::Object params;
};

/// An answer to a request this server sent: `result` or `error` is set.
struct Response {
  RequestId id;
  std::optional<core::json::Value> result;
  std::optional<core::json::Value> error;
};

/// A line that is no message: the answer to send (`id` null unless the
/// line named a usable id).
struct Invalid {
  RequestId id;
  int code = 0;
  std::string message;
};

using Message = std::variant<Request, Notification, Response, Invalid>;

/// Reads one line (without its line feed; a trailing carriage return is
/// ignored). A line that is not valid UTF-8 is a parse error.
Message decodeMessage(std::string_view line);

/// The answer for a line longer than kMaxLineBytes.
Invalid lineTooLong();

// --- Writing ---------------------------------------------------------------

/// {"jsonrpc":"2.0","id":<id>,"result":<resultJson>}
std::string resultLine(const RequestId& id, std::string_view resultJson);
/// {"jsonrpc":"2.0","id":<id>,"error":{"code":..,"message":..[,"data":<dataJson>]}}
std::string errorLine(const RequestId& id, int code, std::string_view message,
                      std::optional<std::string_view> dataJson = std::nullopt);
/// {"jsonrpc":"2.0","method":<method>,"params":<paramsJson>}
std::string notificationLine(std::string_view method, std::string_view paramsJson);
/// {"jsonrpc":"2.0","id":<id>,"method":<method>,"params":<paramsJson>}
std::string requestLine(const RequestId& id, std::string_view method, std::string_view paramsJson);

/// Compact JSON text of `value`: keys in byte order, so equal values give
/// equal texts.
std::string compact(const core::json::Value& value);

// --- Reading params ----------------------------------------------------------

/// The member `key` of `object`, or null when it is absent.
const core::json::Value* member(const core::json::Object& object, std::string_view key);
const core::json::Object* objectMember(const core::json::Object& object, std::string_view key);
const std::string* stringMember(const core::json::Object& object, std::string_view key);

}  // namespace mcp
