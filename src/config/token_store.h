#pragma once
/// Where the bearer token comes from and goes: ZQV_API_TOKEN, the keychain
/// (through the `security` tool) or the private token file.

#include <string>

#include "config/config.h"
#include "core/error.h"

namespace config {

struct StoredToken {
  std::string Token;   // trimmed; empty when none
  std::string Source;  // "env", "keychain" or "file"; empty when none
};

core::Result<StoredToken> ReadStoredToken(const Config& config);
/// Stores the token and saves the configuration; returns "keychain" or "file".
core::Result<std::string> WriteToken(const std::string& token, const Config& config);
core::Status ClearToken(const Config& config);

core::Result<std::string> keychainToken();
core::Status writeKeychainToken(const std::string& token);

}  // namespace config
