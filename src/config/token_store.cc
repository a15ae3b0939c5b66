// The token store: environment, keychain or token file; see token_store.h.
#include "config/token_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "config/files.h"
#include "config/origin.h"
#include "core/process.h"
#include "core/text.h"

namespace config {

namespace {

constexpr const char* kKeychainService = "zqv";
/// The one account of the item that earlier versions kept, whatever the
/// service.
constexpr const char* kLegacyAccount = "default";

/// How long one call of the Secret Service tool may take. An unlocked
/// keyring answers in a few tens of milliseconds; a session bus whose keyring
/// never comes up would hold the call for the bus's own 25 seconds.
constexpr std::chrono::seconds kSecretToolTimeLimit{3};

/// The most a keychain tool may answer: a token is short, and whatever
/// else a tool prints is never worth holding in memory.
constexpr std::size_t kMaxKeychainOutputBytes = 64 * 1024;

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

/// The write command of the macOS tool, for its interactive mode ("-i"),
/// which reads its commands from standard input.
core::Result<std::string> securityWriteInput(const std::string& token, const std::string& account) {
  if (hasControlCharacter(token)) return core::fail("keychain: the token holds control characters");
  if (hasControlCharacter(account)) return core::fail("keychain: the account holds control characters");
  std::string command = "add-generic-password -U -s ";
  command += kKeychainService;
  command += " -a ";
  command += quoteForTool(account);
  command += " -w ";
  command += quoteForTool(token);
  command += '\n';
  return command;
}

/// secret-tool stores its standard input as it stands, so the token goes
/// without a line feed.
core::Result<std::string> secretToolWriteInput(const std::string& token, const std::string&) { return token; }

/// True when `path` is a socket.
bool isSocket(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

/// Whether a D-Bus session bus may be reached from here, judged without
/// talking to it: starting the Secret Service tool where there is none costs
/// every command the tool's start-up, and where a display is set the tool
/// would even launch a bus of its own.
bool sessionBusReachable(const core::Environment& env) {
  const std::string address(core::trim(env.get("DBUS_SESSION_BUS_ADDRESS")));
  if (!address.empty()) {
    // Addresses are tried in order; only a plain socket path can be seen to
    // be missing from here, so any other kind counts as reachable.
    std::string_view rest = address;
    while (!rest.empty()) {
      std::string_view entry = rest.substr(0, rest.find(';'));
      rest.remove_prefix(std::min(rest.size(), entry.size() + 1));
      if (entry.empty()) continue;
      if (!entry.starts_with("unix:")) return true;
      std::optional<std::string> path;
      std::string_view pairs = entry.substr(5);
      while (!pairs.empty()) {
        std::string_view pair = pairs.substr(0, pairs.find(','));
        pairs.remove_prefix(std::min(pairs.size(), pair.size() + 1));
        if (pair.starts_with("path=")) path = core::percentDecode(pair.substr(5));  // a D-Bus value's %XX escapes
      }
      if (!path || isSocket(*path)) return true;
    }
    return false;
  }
  // Without an address the tool looks for the user's bus in the runtime
  // directory.
  const std::string runtime(core::trim(env.get("XDG_RUNTIME_DIR")));
  return !runtime.empty() && isSocket(runtime + "/bus");
}

/// The program behind the "keychain" store and how it is asked: the macOS
/// `security` tool where it is on PATH, else the Secret Service client
/// `secret-tool`. The item is the same either way: service "zqv", the
/// account the caller names, the token as its secret.
struct KeychainTool {
  std::string name;
  std::string path;
  std::vector<std::string> readArgs;
  std::vector<std::string> writeArgs;
  std::vector<std::string> deleteArgs;
  /// What the write feeds the tool on its standard input: the only way the
  /// token reaches it.
  core::Result<std::string> (*writeInput)(const std::string& token, const std::string& account);
  /// Zero: as long as the tool takes.
  std::chrono::milliseconds timeLimit;

  core::Result<core::ProcessResult> run(const std::vector<std::string>& args, const std::string& input) const {
    std::vector<std::string> argv = {path};
    argv.insert(argv.end(), args.begin(), args.end());
    return core::runProcess(argv, input, timeLimit, kMaxKeychainOutputBytes);
  }
  /// A run that exited with status 0, else an error naming the command.
  core::Result<core::ProcessResult> runToSuccess(const std::vector<std::string>& args,
                                                 const std::string& input) const {
    const core::ProcessResult result = ZQV_TRY(run(args, input));
    if (result.exitStatus != 0) {
      return core::fail("keychain: " + name + " " + args.front() + " exited with status " +
                        std::to_string(result.exitStatus));
    }
    return result;
  }
};

/// The keychain tool of this machine, asking for the item of `account`, or
/// an error when there is none to use.
core::Result<KeychainTool> keychainTool(const core::Environment& env, const std::string& account) {
  const std::string searchPath = env.get("PATH");
  if (std::string security = core::findOnPath("security", searchPath); !security.empty()) {
    return KeychainTool{
        .name = "security",
        .path = security,
        .readArgs = {"find-generic-password", "-s", kKeychainService, "-a", account, "-w"},
        .writeArgs = {"-i"},
        .deleteArgs = {"delete-generic-password", "-s", kKeychainService, "-a", account},
        .writeInput = securityWriteInput,
        .timeLimit = std::chrono::milliseconds::zero(),
    };
  }
  if (std::string secretTool = core::findOnPath("secret-tool", searchPath); !secretTool.empty()) {
    if (!sessionBusReachable(env)) return core::fail("keychain: no D-Bus session bus for secret-tool");
    return KeychainTool{
        .name = "secret-tool",
        .path = secretTool,
        .readArgs = {"lookup", "service", kKeychainService, "account", account},
        .writeArgs = {"store", "--label=zqv", "service", kKeychainService, "account", account},
        .deleteArgs = {"clear", "service", kKeychainService, "account", account},
        .writeInput = secretToolWriteInput,
        .timeLimit = kSecretToolTimeLimit,
    };
  }
  return core::fail("keychain: neither security nor secret-tool was found on PATH");
}

core::Result<std::string> readKeychain(const KeychainTool& tool) {
  const core::ProcessResult run = ZQV_TRY(tool.runToSuccess(tool.readArgs, ""));
  const std::string_view answer = core::trim(run.output);
  // Stray text (a warning, a prompt) printed with status 0 is no token: it
  // counts as a failed read, so the token file is looked at next.
  if (!answer.empty() && !core::isVisibleASCII(answer)) {
    return core::fail("keychain: " + tool.name + " answered with something that is not a token");
  }
  return std::string(answer);
}

bool usesKeychain(const Config& config, const core::Environment& env) {
  return config.TokenStorage == "keychain" && keychainEnabled(env);
}

// ---------------------------------------------------------------- origins

/// Whose tokens this directory holds: the origin of its keychain item and of
/// its token file, each empty when it holds none (or none of known origin).
struct TokenOrigins {
  std::string keychain;
  std::string file;
  friend bool operator==(const TokenOrigins&, const TokenOrigins&) = default;
};

/// The record as written: one line per store that has an origin.
std::string encodeOrigins(const TokenOrigins& origins) {
  std::string out;
  if (!origins.keychain.empty()) out += "keychain " + origins.keychain + "\n";
  if (!origins.file.empty()) out += "file " + origins.file + "\n";
  return out;
}

/// Reads the record; lines it does not know are passed over, and an origin
/// that originOf would not write itself counts as none.
TokenOrigins decodeOrigins(std::string_view text) {
  TokenOrigins origins;
  while (!text.empty()) {
    const std::string_view line = text.substr(0, text.find('\n'));
    text.remove_prefix(std::min(text.size(), line.size() + 1));
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    const std::string_view store = line.substr(0, space);
    const std::string origin(line.substr(space + 1));
    if (originOf(origin) != origin) continue;
    if (store == "keychain") origins.keychain = origin;
    if (store == "file") origins.file = origin;
  }
  return origins;
}

/// The record, or nothing where there is none: a directory whose tokens were
/// stored before origins were recorded (or that holds nothing at all).
core::Result<std::optional<TokenOrigins>> readOrigins(const core::Environment& env) {
  const std::string path = tokenOriginPath(env);
  if (path.empty()) return std::optional<TokenOrigins>();
  ZQV_TRY(checkConfigDirectory(configDir(env)));
  const std::optional<std::string> contents = ZQV_TRY(readFileIfExists(path, "token origin file"));
  if (!contents) return std::optional<TokenOrigins>();
  return std::optional<TokenOrigins>(decodeOrigins(*contents));
}

core::Status writeOrigins(const TokenOrigins& origins, const core::Environment& env) {
  return writePrivate(tokenOriginPath(env), encodeOrigins(origins));
}

/// The origin of tokens stored before origins were recorded: the service
/// config.json names, or the built-in default when it names none. Never
/// ZQV_API_URL, which counts only where no login has been made. Empty when
/// config.json cannot be read (the command then fails on it anyway).
std::string earlierOrigin(const core::Environment& env) {
  const std::string path = configPath(env);
  auto contents = path.empty() ? core::Result<std::optional<std::string>>(std::nullopt)
                               : readFileIfExists(path, "configuration file");
  if (!contents) return "";
  if (!*contents) return originOf(kDefaultAPIURL);
  auto decoded = decodeConfig(**contents);
  if (!decoded) return "";
  return originOf(core::isBlank(decoded->APIURL) ? std::string(kDefaultAPIURL) : decoded->APIURL);
}

/// An address as a word to paste into a shell: as it is where that is safe,
/// else quoted.
std::string commandLineWord(const std::string& url) {
  const bool plain = std::all_of(url.begin(), url.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-._~:/%@=+,").find(c) != std::string_view::npos;
  });
  return plain ? url : core::shellWord(url);
}

}  // namespace

std::string tokenOriginPath(const core::Environment& env) {
  const std::string dir = configDir(env);
  return dir.empty() ? std::string() : joinPath({dir, "token-origin"});
}

core::Result<std::string> tokenToSend(const StoredToken& stored, std::string_view baseURL) {
  if (stored.Token.empty() || stored.Source == "env") return stored.Token;
  const std::string origin = originOf(baseURL);
  if (origin.empty()) {
    return core::fail(
        "no stored token goes to an API URL that does not plainly name a service "
        "(http:// or https://, a host and an optional port)");
  }
  if (origin == stored.Origin) return stored.Token;
  return core::fail("no token stored for " + origin + "; sign in with `zqv auth login --api-url " +
                    commandLineWord(loginURLOf(baseURL)) + "`");
}

core::Result<std::string> keychainToken(const std::string& account, const core::Environment& env) {
  const KeychainTool tool = ZQV_TRY(keychainTool(env, account));
  return readKeychain(tool);
}

core::Status writeKeychainToken(const std::string& token, const std::string& account, const core::Environment& env) {
  const KeychainTool tool = ZQV_TRY(keychainTool(env, account));
  const std::string input = ZQV_TRY(tool.writeInput(token, account));
  ZQV_TRY(tool.runToSuccess(tool.writeArgs, input));
  // A refused command need not change the tool's exit status (the macOS
  // tool's interactive mode), so the write counts only when the item reads
  // back as the token.
  auto stored = readKeychain(tool);
  if (!stored || *stored != token) return core::fail("keychain: the stored item does not hold the token");
  return core::ok();
}

core::Result<StoredToken> ReadStoredToken(const Config& config, const core::Environment& env) {
  if (std::string token = envDefault(env, "ZQV_API_TOKEN", ""); !token.empty()) return StoredToken{token, "env", ""};

  const std::optional<TokenOrigins> recorded = ZQV_TRY(readOrigins(env));

  if (usesKeychain(config, env)) {
    // The item of the recorded origin, whose account is that origin; where
    // nothing is recorded, an earlier version's item. A missing item, a
    // locked keychain or a missing tool all leave the file as the next place
    // to look.
    const std::string origin = recorded ? recorded->keychain : earlierOrigin(env);
    const std::string account = recorded ? recorded->keychain : std::string(kLegacyAccount);
    if (!origin.empty()) {
      if (auto token = keychainToken(account, env); token && !token->empty()) {
        return StoredToken{*token, "keychain", origin};
      }
    }
  }

  const std::string path = tokenPath(env);
  if (path.empty()) return StoredToken{};
  ZQV_TRY(checkConfigDirectory(configDir(env)));
  const std::optional<std::string> contents = ZQV_TRY(readFileIfExists(path, "token file"));
  if (!contents) return StoredToken{};
  std::string_view token = core::trim(*contents);
  if (token.empty()) return StoredToken{};
  std::string origin = recorded ? recorded->file : earlierOrigin(env);
  // A login writes the record, the token file, then the record again: a
  // record that changed while the file was read may not belong to the token
  // read, which then belongs to nobody known.
  if (ZQV_TRY(readOrigins(env)) != recorded) origin.clear();
  return StoredToken{std::string(token), "file", std::move(origin)};
}

core::Result<std::string> WriteToken(const std::string& token, const Config& config, const core::Environment& env) {
  std::string storage = (config.TokenStorage == "file" || config.TokenStorage == "keychain")
                            ? config.TokenStorage
                            : defaultTokenStorage(env);
  std::string apiURL = config.APIURL.empty() ? std::string(kDefaultAPIURL) : config.APIURL;
  const std::string origin = originOf(apiURL);
  if (origin.empty()) return core::fail("the API URL does not plainly name a service; the token was not stored");

  // The record takes over from config.json before config.json changes: an
  // earlier version's token file keeps the origin it had, and its keychain
  // item is no longer this directory's.
  const std::optional<TokenOrigins> recorded = ZQV_TRY(readOrigins(env));
  TokenOrigins origins = recorded ? *recorded : TokenOrigins{"", earlierOrigin(env)};
  ZQV_TRY(writeOrigins(origins, env));

  ZQV_TRY(save(Config{apiURL, storage}, env));

  if (storage == "keychain" && keychainEnabled(env)) {
    if (writeKeychainToken(token, origin, env)) {
      // The item's account is its origin, so the order of the two writes
      // cannot pair a token with the wrong service.
      origins.keychain = origin;
      ZQV_TRY(writeOrigins(origins, env));
      return std::string("keychain");
    }
    // The keychain refused; the file takes over and the configuration says so.
    ZQV_TRY(save(Config{apiURL, "file"}, env));
  }

  // The file and its origin change in three steps, so that at no moment the
  // file holds one service's token under another's origin.
  origins.file.clear();
  ZQV_TRY(writeOrigins(origins, env));
  ZQV_TRY(writePrivate(tokenPath(env), token + "\n"));
  origins.file = origin;
  ZQV_TRY(writeOrigins(origins, env));
  return std::string("file");
}

core::Status ClearToken(const Config& config, const core::Environment& env) {
  const std::optional<TokenOrigins> recorded = ZQV_TRY(readOrigins(env));
  TokenOrigins origins = recorded.value_or(TokenOrigins{});
  if (usesKeychain(config, env)) {
    // This directory's item only: the recorded origin's, or an earlier
    // version's where nothing is recorded. The outcome does not matter: no
    // item, no tool or a refusal all leave nothing more to remove.
    const std::string account = recorded ? origins.keychain : std::string(kLegacyAccount);
    if (!account.empty()) {
      if (auto tool = keychainTool(env, account)) (void)tool->run(tool->deleteArgs, "");
    }
    origins.keychain.clear();
  }
  std::string path = tokenPath(env);
  if (path.empty()) return core::ok();
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return core::fail(core::systemError("remove", path, errno));
  origins.file.clear();
  // Kept even when empty, where the directory exists: from now on no
  // earlier version's item is read as this directory's.
  if (recorded || ::access(configDir(env).c_str(), F_OK) == 0) ZQV_TRY(writeOrigins(origins, env));
  return core::ok();
}

}  // namespace config
