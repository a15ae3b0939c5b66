#pragma once
/// Where the bearer token comes from and goes: ZQV_API_TOKEN, the keychain or
/// the private token file. "keychain" is the macOS keychain through the
/// `security` tool where that tool is on PATH, else the Secret Service
/// (GNOME Keyring, KWallet, KeePassXC) through `secret-tool`.
///
/// A stored token belongs to the service that issued it: its origin
/// (origin.h). The keychain keeps one item per origin (service "zqv", the
/// origin as its account); the small file "token-origin" beside the token
/// file records which origin this directory's keychain item and token file
/// belong to. A directory without that file holds tokens stored before
/// origins were recorded: they belong to the service config.json names (or
/// the built-in default when there is none), and the keychain item is the
/// one of account "default".

#include <string>
#include <string_view>

#include "config/config.h"
#include "core/error.h"

namespace config {

struct StoredToken {
  std::string Token;   // trimmed; empty when none
  std::string Source;  // "env", "keychain" or "file"; empty when none
  /// The origin of the service that issued a stored token; empty for
  /// ZQV_API_TOKEN, and for a token file whose origin is not known.
  std::string Origin;
};

core::Result<StoredToken> ReadStoredToken(const Config& config, const core::Environment& env);
/// Stores the token and saves the configuration; returns "keychain" or "file".
core::Result<std::string> WriteToken(const std::string& token, const Config& config, const core::Environment& env);
core::Status ClearToken(const Config& config, const core::Environment& env);

/// The token to send to `baseURL`, the base URL in force: a token from
/// ZQV_API_TOKEN goes wherever the user points it; a stored token goes only
/// to the origin that issued it (so never from https to http). Empty when
/// there is no token at all. A stored token of another service is an error:
/// "no token stored for <origin>; sign in with `zqv auth login --api-url <url>`".
core::Result<std::string> tokenToSend(const StoredToken& stored, std::string_view baseURL);

/// The keychain item of `account` (an origin, or "default" for the item of
/// earlier versions).
core::Result<std::string> keychainToken(const std::string& account, const core::Environment& env);
core::Status writeKeychainToken(const std::string& token, const std::string& account, const core::Environment& env);

/// Where the origins of this directory's stored tokens are recorded.
std::string tokenOriginPath(const core::Environment& env);

}  // namespace config
