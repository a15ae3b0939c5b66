// The token store: environment, keychain or token file; see token_store.h.
#include "config/token_store.h"

#include <unistd.h>

#include <cerrno>

#include "config/files.h"
#include "core/process.h"
#include "core/text.h"

namespace config {

namespace {

constexpr const char* kKeychainService = "zqv";
constexpr const char* kKeychainAccount = "default";

/// The keychain tool, or an error when it is not on PATH.
core::Result<std::string> securityTool(const core::Environment& env) {
  std::string path = core::findOnPath("security", env.get("PATH"));
  if (path.empty()) return core::fail("keychain: the security tool was not found on PATH");
  return path;
}

/// Quotes a word for the keychain tool's own command-line parser (used in its
/// interactive mode): double quotes around it, with backslash and double
/// quote escaped.
std::string quoteForTool(std::string_view word) {
  std::string out = "\"";
  for (char c : word) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

/// True when the token holds a character that would end the command line
/// fed to the tool (and so let the rest be read as a command of its own).
bool hasControlCharacter(std::string_view token) {
  for (char c : token) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

bool usesKeychain(const Config& config, const core::Environment& env) {
  return config.TokenStorage == "keychain" && keychainEnabled(env);
}

}  // namespace

core::Result<std::string> keychainToken(const core::Environment& env) {
  const std::string tool = ZQV_TRY(securityTool(env));
  const core::ProcessResult run = ZQV_TRY(
      core::runProcess({tool, "find-generic-password", "-s", kKeychainService, "-a", kKeychainAccount, "-w"}, ""));
  if (run.exitStatus != 0) {
    return core::fail("keychain: security find-generic-password exited with status " +
                      std::to_string(run.exitStatus));
  }
  return std::string(core::trim(run.output));
}

core::Status writeKeychainToken(const std::string& token, const core::Environment& env) {
  if (hasControlCharacter(token)) return core::fail("keychain: the token holds control characters");
  const std::string tool = ZQV_TRY(securityTool(env));
  // The token travels only on the tool's standard input: in interactive mode
  // ("-i") the tool reads its commands from there.
  std::string command = "add-generic-password -U -s ";
  command += kKeychainService;
  command += " -a ";
  command += kKeychainAccount;
  command += " -w ";
  command += quoteForTool(token);
  command += '\n';
  const core::ProcessResult run = ZQV_TRY(core::runProcess({tool, "-i"}, command));
  if (run.exitStatus != 0) {
    return core::fail("keychain: security add-generic-password exited with status " +
                      std::to_string(run.exitStatus));
  }
  // In interactive mode a refused command need not change the tool's exit
  // status, so the write counts only when the item reads back as the token.
  auto stored = keychainToken(env);
  if (!stored || *stored != token) return core::fail("keychain: the stored item does not hold the token");
  return core::ok();
}

core::Result<StoredToken> ReadStoredToken(const Config& config, const core::Environment& env) {
  if (std::string token = envDefault(env, "ZQV_API_TOKEN", ""); !token.empty()) return StoredToken{token, "env"};

  if (usesKeychain(config, env)) {
    // A missing item, a locked keychain or a missing tool all leave the file
    // as the next place to look.
    if (auto token = keychainToken(env); token && !token->empty()) return StoredToken{*token, "keychain"};
  }

  const std::optional<std::string> contents = ZQV_TRY(readFileIfExists(tokenPath(env)));
  if (!contents) return StoredToken{};
  std::string_view token = core::trim(*contents);
  if (token.empty()) return StoredToken{};
  return StoredToken{std::string(token), "file"};
}

core::Result<std::string> WriteToken(const std::string& token, const Config& config, const core::Environment& env) {
  std::string storage = (config.TokenStorage == "file" || config.TokenStorage == "keychain")
                            ? config.TokenStorage
                            : defaultTokenStorage(env);
  std::string apiURL = config.APIURL.empty() ? std::string(kDefaultAPIURL) : config.APIURL;

  ZQV_TRY(save(Config{apiURL, storage}, env));

  if (storage == "keychain" && keychainEnabled(env)) {
    if (writeKeychainToken(token, env)) return std::string("keychain");
    // The keychain refused; the file takes over and the configuration says so.
    ZQV_TRY(save(Config{apiURL, "file"}, env));
  }

  ZQV_TRY(writePrivate(tokenPath(env), token + "\n"));
  return std::string("file");
}

core::Status ClearToken(const Config& config, const core::Environment& env) {
  if (usesKeychain(config, env)) {
    // The outcome does not matter: no item, no tool or a refusal all leave
    // nothing more to remove.
    if (auto tool = securityTool(env)) {
      (void)core::runProcess({*tool, "delete-generic-password", "-s", kKeychainService, "-a", kKeychainAccount}, "");
    }
  }
  std::string path = tokenPath(env);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return core::fail(systemMessage("remove", path, errno));
  return core::ok();
}

}  // namespace config
