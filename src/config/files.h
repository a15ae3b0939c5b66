#pragma once
/// Path and file helpers shared by the configuration and the token store.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace config {

/// Resolves duplicate separators and "." and ".." steps lexically; "" is ".".
std::string cleanPath(std::string_view path);
/// Joins the non-empty elements with "/" and cleans the result.
std::string joinPath(std::initializer_list<std::string_view> elements);
/// Everything but the last element, cleaned ("." when there is none).
std::string parentPath(std::string_view path);
/// The last element.
std::string baseName(std::string_view path);

/// "<operation> <path>: <system message>".
std::string systemMessage(std::string_view operation, const std::string& path, int error);

/// The whole file, or nothing when it does not exist. Other failures (no
/// permission, a directory) are errors.
core::Result<std::optional<std::string>> readFileIfExists(const std::string& path);

}  // namespace config
