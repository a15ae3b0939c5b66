#pragma once
/// The process environment as a read-only seam: code below main asks an
/// Environment instead of the process, so tests hand down a map and never
/// change the real environment.

#include <optional>
#include <string>
#include <string_view>

namespace core {

struct Environment {
  virtual ~Environment() = default;
  /// The variable's value, or nothing when it is not set.
  virtual std::optional<std::string> lookup(std::string_view name) const = 0;
  /// The variable's value, or the empty text when it is not set.
  std::string get(std::string_view name) const { return lookup(name).value_or(std::string()); }
};

/// The environment this process was started with.
struct ProcessEnvironment final : Environment {
  std::optional<std::string> lookup(std::string_view name) const override;
};

}  // namespace core
