#pragma once
/// Errors as values. Every fallible function returns Result<T>; nothing below
/// main prints an error or exits.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace core {

/// An error: its text, and optionally the error it wraps.
struct Error {
  std::string message;
  std::shared_ptr<const Error> cause;

  Error() = default;
  explicit Error(std::string text) : message(std::move(text)) {}
  Error(std::string text, Error wrapped)
      : message(std::move(text)), cause(std::make_shared<const Error>(std::move(wrapped))) {}
};

template <class T>
using Result = std::expected<T, Error>;

/// Result of an operation that yields nothing but may fail.
using Status = std::expected<void, Error>;

/// Builds the failed value of a Result.
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

/// "prefix" + cause.message, keeping the cause (the %w of the message formats).
inline Error wrap(std::string_view prefix, Error cause) {
  std::string text(prefix);
  text += cause.message;
  return Error(std::move(text), std::move(cause));
}

/// Success value of a Status.
inline Status ok() { return {}; }

/// "<operation> <subject>: <the system's text for errno value `error`>",
/// e.g. "open /home/me/.config/zqv/token: Permission denied".
Error systemError(std::string_view operation, std::string_view subject, int error);

}  // namespace core

/// Evaluates a Result or Status; on failure returns its error from the
/// enclosing function, otherwise yields the value (nothing for a Status):
///
///   auto list = ZQV_TRY(client.ListDeployments());
///   ZQV_TRY(save(config));
///
/// A statement expression (GCC and Clang), so that passing an error up is
/// one spelling and one line wherever it happens.
#define ZQV_TRY(expression)                                                   \
  ({                                                                          \
    auto zqvTryResult_ = (expression);                                        \
    if (!zqvTryResult_) return ::std::unexpected(std::move(zqvTryResult_.error())); \
    ::core::detail::takeValue(std::move(zqvTryResult_));                      \
  })

namespace core::detail {
template <class T>
T takeValue(std::expected<T, Error>&& result) {
  return std::move(*result);
}
inline void takeValue(std::expected<void, Error>&&) {}
}  // namespace core::detail
