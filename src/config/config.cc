// The configuration directory, config.json and the private file writer.
#include "config/config.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "config/files.h"
#include "core/json.h"
#include "core/text.h"

namespace config {

const char* const kDefaultAPIURL = ZQV_DEFAULT_API_URL;

// ---------------------------------------------------------------- environment

std::string envDefault(const core::Environment& env, std::string_view name, const std::string& fallback) {
  const std::string raw = env.get(name);
  std::string_view value = core::trim(raw);
  return value.empty() ? fallback : std::string(value);
}

bool keychainEnabled(const core::Environment& env) { return env.get("ZQV_NO_KEYCHAIN") != "1"; }

std::string defaultTokenStorage(const core::Environment& env) { return keychainEnabled(env) ? "keychain" : "file"; }

// ---------------------------------------------------------------- paths

std::string homeDirectory(const core::Environment& env) {
  if (std::string home = env.get("HOME"); !home.empty()) return home;
  // Without HOME (a service manager, `env -i`) the user database says where
  // home is; the current directory is no place for a token.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr) return "";
  return found->pw_dir;
}

std::string configDir(const core::Environment& env) {
  if (std::string dir = envDefault(env, "ZQV_CONFIG_DIR", ""); !dir.empty()) return dir;
  if (std::string xdg = envDefault(env, "XDG_CONFIG_HOME", ""); !xdg.empty()) return joinPath({xdg, "zqv"});
  if (std::string home = homeDirectory(env); !home.empty()) return joinPath({home, ".config", "zqv"});
  return "";
}

namespace {

/// `name` in the configuration directory; empty when there is none.
std::string inConfigDir(const core::Environment& env, std::string_view name) {
  const std::string dir = configDir(env);
  return dir.empty() ? std::string() : joinPath({dir, name});
}

}  // namespace

std::string configPath(const core::Environment& env) { return inConfigDir(env, "config.json"); }

std::string tokenPath(const core::Environment& env) { return inConfigDir(env, "token"); }

// ---------------------------------------------------------------- encoding

std::string encodeConfig(const Config& config) {
  std::string out = "{\n  \"apiUrl\": ";
  core::json::appendQuoted(out, config.APIURL);
  out += ",\n  \"tokenStorage\": ";
  core::json::appendQuoted(out, config.TokenStorage);
  out += "\n}\n";
  return out;
}

namespace {

/// Key comparison ignoring letter case the way our readers do: ASCII letters,
/// plus the two non-ASCII letters that fold to "k" and "s" (KELVIN SIGN and
/// LATIN SMALL LETTER LONG S).
std::string foldKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (std::size_t i = 0; i < key.size(); ++i) {
    std::string_view rest = key.substr(i);
    if (rest.starts_with("\xE2\x84\xAA")) {  // U+212A
      out += 'k';
      i += 2;
    } else if (rest.starts_with("\xC5\xBF")) {  // U+017F
      out += 's';
      i += 1;
    } else {
      char c = key[i];
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return out;
}

const char* typeName(core::json::Token t) {
  switch (t) {
    case core::json::Token::beginArray: return "an array";
    case core::json::Token::beginObject: return "an object";
    case core::json::Token::number: return "a number";
    case core::json::Token::string: return "a string";
    case core::json::Token::boolean: return "a boolean";
    default: return "null";
  }
}

/// One of the two keys we read, with the exact key preferred over one that
/// matches only when letter case is ignored.
struct Slot {
  std::string_view name;
  std::string* target;
  bool exactSeen = false;
};

}  // namespace

core::Result<Config> decodeConfig(std::string_view text) {
  if (core::isBlank(text)) return core::fail("invalid JSON: the file is empty");
  core::json::Reader r(text, core::json::Rest::whiteSpace);
  auto next = [&]() -> core::Result<core::json::Token> {
    auto t = r.next();
    if (!t) return core::fail(core::json::documentError(t.error(), r));
    return t;
  };

  Config config;
  core::json::Token first = ZQV_TRY(next());
  if (first == core::json::Token::null) {
    ZQV_TRY(next());  // a bare null reads like an empty object
    return config;
  }
  if (first != core::json::Token::beginObject) {
    return core::fail(std::string("invalid JSON: the top-level value must be an object, not ") + typeName(first));
  }
  Slot slots[] = {{"apiUrl", &config.APIURL}, {"tokenStorage", &config.TokenStorage}};
  for (core::json::Token t = ZQV_TRY(next()); t != core::json::Token::endObject; t = ZQV_TRY(next())) {
    const std::string key(r.text());
    Slot* slot = nullptr;
    bool exact = false;
    for (Slot& candidate : slots) {
      if (key == candidate.name) {
        slot = &candidate;
        exact = true;
      } else if (!slot && foldKey(key) == foldKey(candidate.name)) {
        slot = &candidate;
      }
    }
    const core::json::Token value = ZQV_TRY(next());
    if (!slot) {
      if (auto st = r.skip(value); !st) return core::fail(core::json::documentError(st.error(), r));
      continue;
    }
    if (value != core::json::Token::string && value != core::json::Token::null) {
      // The key as written in the file, so the message points at it.
      std::string quotedKey;
      core::json::appendQuoted(quotedKey, key);
      return core::fail(quotedKey + " must be a string, not " + typeName(value));
    }
    std::string read(value == core::json::Token::string ? r.text() : "");
    if (exact || !slot->exactSeen) *slot->target = std::move(read);
    if (exact) slot->exactSeen = true;
  }
  ZQV_TRY(next());  // only white space may follow
  return config;
}

// ---------------------------------------------------------------- load and save

core::Result<Config> Load(const core::Environment& env) {
  std::string path = configPath(env);
  ZQV_TRY(checkConfigDirectory(configDir(env)));
  std::optional<std::string> contents;
  if (!path.empty()) contents = ZQV_TRY(readFileIfExists(path, "configuration file"));
  if (!contents) return Config{envDefault(env, "ZQV_API_URL", kDefaultAPIURL), defaultTokenStorage(env)};

  auto decoded = decodeConfig(*contents);
  if (!decoded) return core::fail(path + ": " + decoded.error().message);
  Config config = std::move(*decoded);
  if (core::isBlank(config.APIURL)) config.APIURL = kDefaultAPIURL;
  if (config.TokenStorage != "keychain") config.TokenStorage = "file";
  return config;
}

core::Status save(const Config& config, const core::Environment& env) {
  return writePrivate(configPath(env), encodeConfig(config));
}

// ---------------------------------------------------------------- private writing

namespace {

/// Closes a descriptor and removes the temporary file unless released.
class TempFile {
 public:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  /// Closes the descriptor, reporting a failed close (data may be lost).
  int close() {
    int result = ::close(fd_);
    fd_ = -1;
    return result;
  }
  /// The file was renamed into place; nothing to remove.
  void release() { path_.clear(); }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

core::Status writePrivate(const std::string& path, std::string_view data) {
  if (path.empty()) return core::fail(std::string(kNoConfigDirError));
  std::string dir = parentPath(path);
  ZQV_TRY(makeDirectories(dir));
  ZQV_TRY(checkConfigDirectory(dir));

  // mkostemp creates the file exclusively (O_CREAT|O_EXCL) under a fresh name
  // with mode 0600, in the target's directory so the rename stays atomic.
  std::string tempName = ".";
  tempName += baseName(path);
  tempName += ".tmp-XXXXXX";
  std::string pattern = joinPath({dir, tempName});
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return core::fail(core::systemError("create", pattern, errno));
  TempFile temp(fd, std::string(name.data()));

  // The umask may have narrowed the mode further; the result is always 0600.
  if (::fchmod(temp.fd(), 0600) != 0) return core::fail(core::systemError("chmod", temp.path(), errno));
  std::size_t written = 0;
  while (written < data.size()) {
    ssize_t n = ::write(temp.fd(), data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::fail(core::systemError("write", temp.path(), errno));
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(temp.fd()) != 0) return core::fail(core::systemError("sync", temp.path(), errno));
  if (temp.close() != 0) return core::fail(core::systemError("close", temp.path(), errno));
  if (::rename(temp.path().c_str(), path.c_str()) != 0) return core::fail(core::systemError("rename", path, errno));
  temp.release();

  // Make the rename itself durable; a failure here does not undo the write.
  if (int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return core::ok();
}

}  // namespace config
