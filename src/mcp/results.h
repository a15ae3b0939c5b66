#pragma once
/// What a tool answers: its structured content (valid against the tool's
/// output schema, error results included), the text blocks beside it, and
/// whether it is an error. Errors carry a code an agent can act on.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace mcp {

/// The largest structured content a tool builds; its text copy (with its
/// quoting) doubles it, within kMaxResultBytes. Longer ones drop optional
/// parts first.
inline constexpr std::size_t kMaxStructuredBytes = 126 * 1024;
/// The largest whole tool result as written (structured content, text
/// blocks and their quoting): fitResult keeps every result within it.
inline constexpr std::size_t kMaxResultBytes = 256 * 1024;

struct ToolResult {
  std::string structured;          // a compact JSON object
  std::vector<std::string> texts;  // the text blocks, in order
  bool isError = false;
};

/// An error as a tool reports it: a code and the one line zqv would print.
struct ToolError {
  std::string code;
  std::string message;
};

/// Codes of the errors zqv-mcp makes itself.
namespace errors {
inline constexpr std::string_view kInvalidArgument = "INVALID_ARGUMENT";
inline constexpr std::string_view kAuthenticationRequired = "AUTHENTICATION_REQUIRED";
inline constexpr std::string_view kNetworkError = "NETWORK_ERROR";
inline constexpr std::string_view kOperationFailed = "OPERATION_FAILED";
inline constexpr std::string_view kCleanupFailed = "CLEANUP_FAILED";
inline constexpr std::string_view kConfirmationUnavailable = "CONFIRMATION_UNAVAILABLE";
inline constexpr std::string_view kConfigurationError = "CONFIGURATION_ERROR";
inline constexpr std::string_view kServiceError = "SERVICE_ERROR";
}  // namespace errors

/// The message of a refused or missing token, ending in what to do about it.
ToolError authenticationRequired(std::string_view detail);

/// The code of an error from the client or the waits: NETWORK_ERROR when the
/// transport failed; AUTHENTICATION_REQUIRED whenever the service refused the
/// token; else the upper-case code the text (or a cause) begins with, as in
/// "QUOTA_FULL: ..."; else SERVICE_ERROR.
ToolError classify(const core::Error& error, bool transportFailed);

/// An error's text as one line: control characters shown as <U+XXXX>.
std::string oneLine(std::string_view text);

/// A read-only tool's error result: {"error":{...}}.
ToolResult errorResult(const ToolError& error);

/// The result of a changing tool (and of zqv_wait).
struct ChangeResult {
  std::string status;  // done, running, failed or declined
  std::optional<std::string> deploymentId;
  std::optional<std::string> waitedFor;  // runtime, attach, stopped or none
  std::optional<std::string> stage;
  /// Write the receipt and the destroy summary, when there are any.
  std::function<void(core::json::Writer&)> receipt;
  std::function<void(core::json::Writer&)> destroyed;
  std::optional<ToolError> error;
};
ToolResult changeResult(const ChangeResult& result);

/// The answer of a change the user declined or cancelled.
ChangeResult declined(std::optional<std::string> deploymentId);
/// A failed change without a record.
ChangeResult failed(ToolError error);

/// `structured` as a successful result: its text block is the same JSON.
ToolResult okResult(std::string structured);

/// `result` within kMaxResultBytes, for every tool alike: while it is too
/// large, the longest text in its structured content (a service's text, as
/// a rule) is cut at a character and ends in "…", and the structured
/// content says so with "truncated": true; the text blocks follow what was
/// cut. A result that fits comes back unchanged.
ToolResult fitResult(ToolResult result);

/// `text` cut to at most `maxBytes` bytes at a character boundary, ending in
/// "…" when anything was cut.
std::string cutText(std::string_view text, std::size_t maxBytes);

}  // namespace mcp
