#pragma once
/// A tool's arguments checked against its input schema, and read into plain
/// values. The schemas use a small part of JSON Schema: objects with
/// properties, required and additionalProperties false; strings with
/// minLength and maxLength; integers with minimum and maximum; booleans;
/// enums; arrays of enums with uniqueItems.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace mcp {

/// Ok when `arguments` satisfies `schema`; otherwise an error whose text
/// names the field and what is wrong with it ("timeoutSeconds must be at most
/// 1800"). Names that must not be blank are checked too.
core::Status validateArguments(const core::json::Value& schema, const core::json::Object& arguments);

/// Typed reads of arguments that have passed validateArguments: the value
/// given, else the fallback.
std::string textArgument(const core::json::Object& arguments, std::string_view key, std::string_view fallback = "");
bool booleanArgument(const core::json::Object& arguments, std::string_view key, bool fallback);
std::int64_t integerArgument(const core::json::Object& arguments, std::string_view key, std::int64_t fallback);
std::vector<std::string> textListArgument(const core::json::Object& arguments, std::string_view key);

}  // namespace mcp
