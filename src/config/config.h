#pragma once
/// The configuration directory, config.json and the private file writer.

#include <string>
#include <string_view>

#include "core/environment.h"
#include "core/error.h"

namespace config {

/// The built-in default base URL (set at build time).
extern const char* const kDefaultAPIURL;

struct Config {
  std::string APIURL;        // apiUrl
  std::string TokenStorage;  // tokenStorage: "keychain" or "file"
  friend bool operator==(const Config&, const Config&) = default;
};

/// The configuration in force, with defaults applied. Never writes.
core::Result<Config> Load(const core::Environment& env);
/// Writes config.json (exact bytes) through writePrivate.
core::Status save(const Config& config, const core::Environment& env);
/// Writes `data` to `path` atomically with mode 0600 (directory 0700).
core::Status writePrivate(const std::string& path, std::string_view data);

/// The user's home directory: HOME, or when that is unset the user
/// database's entry for the user zqv runs as; empty when neither says.
std::string homeDirectory(const core::Environment& env);

/// The configuration directory: ZQV_CONFIG_DIR, else XDG_CONFIG_HOME/zqv,
/// else <home>/.config/zqv; empty when there is no home directory either
/// (never the current directory). The two files' paths are then empty too:
/// nothing is read, and writing fails (kNoConfigDirError in files.h).
std::string configDir(const core::Environment& env);
std::string configPath(const core::Environment& env);
std::string tokenPath(const core::Environment& env);


/// The variable trimmed, or `fallback` when that is blank.
std::string envDefault(const core::Environment& env, std::string_view name, const std::string& fallback);
/// True unless ZQV_NO_KEYCHAIN is exactly "1".
bool keychainEnabled(const core::Environment& env);
/// "keychain" when keychainEnabled, else "file".
std::string defaultTokenStorage(const core::Environment& env);

/// The exact bytes save writes for `config`.
std::string encodeConfig(const Config& config);
/// Reads config.json contents; errors say what is wrong and where.
core::Result<Config> decodeConfig(std::string_view text);

}  // namespace config
