#pragma once
/// Where the bearer token comes from and goes: ZQV_API_TOKEN, the keychain or
/// the private token file. "keychain" is the macOS keychain through the
/// `security` tool where that tool is on PATH, else the Secret Service
/// (GNOME Keyring, KWallet, KeePassXC) through `secret-tool`.

#include <string>

#include "config/config.h"
#include "core/error.h"

namespace config {

struct StoredToken {
  std::string Token;   // trimmed; empty when none
  std::string Source;  // "env", "keychain" or "file"; empty when none
};

core::Result<StoredToken> ReadStoredToken(const Config& config, const core::Environment& env);
/// Stores the token and saves the configuration; returns "keychain" or "file".
core::Result<std::string> WriteToken(const std::string& token, const Config& config, const core::Environment& env);
core::Status ClearToken(const Config& config, const core::Environment& env);

core::Result<std::string> keychainToken(const core::Environment& env);
core::Status writeKeychainToken(const std::string& token, const core::Environment& env);

}  // namespace config
