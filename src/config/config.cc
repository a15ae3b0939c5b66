// The configuration directory, config.json and the private file writer.
#include "config/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <simdjson.h>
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

std::string configDir(const core::Environment& env) {
  if (std::string dir = envDefault(env, "ZQV_CONFIG_DIR", ""); !dir.empty()) return dir;
  if (std::string xdg = envDefault(env, "XDG_CONFIG_HOME", ""); !xdg.empty()) return joinPath({xdg, "zqv"});
  if (std::string home = env.get("HOME"); !home.empty()) return joinPath({home, ".config", "zqv"});
  return ".";
}

std::string configPath(const core::Environment& env) { return joinPath({configDir(env), "config.json"}); }

std::string tokenPath(const core::Environment& env) { return joinPath({configDir(env), "token"}); }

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

/// The reader's position in the file, for messages.
struct Position {
  const simdjson::padded_string* value;
  std::size_t offset;  // where the framed value starts in the file
  simdjson::ondemand::document* doc;

  std::string where() const {
    const char* at = nullptr;
    if (!doc || doc->current_location().get(at) != simdjson::SUCCESS || at == nullptr) {
      return "at byte " + std::to_string(offset + value->size());
    }
    return "at byte " + std::to_string(offset + static_cast<std::size_t>(at - value->data()));
  }
};

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

/// Where the top-level value lies in the text. The parser is handed only
/// that span: it then never has to tell data after the value from an
/// unclosed value, and a bare value such as null reads the same with or
/// without white space around it.
struct TopLevel {
  std::size_t start = 0;     // first byte of the value; text.size() when there is none
  std::size_t valueEnd = 0;  // one past its last byte
  std::size_t end = 0;       // valueEnd plus the white space after it
  bool complete = false;     // every object, array and string opened was closed
};

TopLevel frameTopLevel(std::string_view text) {
  TopLevel top;
  std::size_t i = 0;
  while (i < text.size() && isJSONSpace(text[i])) ++i;
  top.start = i;
  if (i == text.size()) return top;
  char first = text[i];
  if (first == '{' || first == '[' || first == '"') {
    int depth = 0;
    bool inString = false;
    for (; i < text.size(); ++i) {
      char c = text[i];
      if (inString) {
        if (c == '\\') {
          ++i;
        } else if (c == '"') {
          inString = false;
          if (depth == 0) break;
        }
      } else if (c == '"') {
        inString = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        break;
      }
    }
    if (i >= text.size()) return top;
    top.valueEnd = i + 1;
  } else {
    constexpr std::string_view kStructural = "{}[],:\"";
    while (i < text.size() && !isJSONSpace(text[i]) && kStructural.find(text[i]) == std::string_view::npos) ++i;
    if (i == top.start) ++i;  // a stray ",", ":", "}" or "]": the parser names it
    top.valueEnd = i;
  }
  top.complete = true;
  top.end = top.valueEnd;
  while (top.end < text.size() && isJSONSpace(text[top.end])) ++top.end;
  return top;
}

std::string jsonTypeName(simdjson::ondemand::json_type type) {
  switch (type) {
    case simdjson::ondemand::json_type::array: return "an array";
    case simdjson::ondemand::json_type::object: return "an object";
    case simdjson::ondemand::json_type::number: return "a number";
    case simdjson::ondemand::json_type::string: return "a string";
    case simdjson::ondemand::json_type::boolean: return "a boolean";
    case simdjson::ondemand::json_type::null: return "null";
  }
  return "a value";
}

core::Error syntaxError(simdjson::error_code code, std::string_view detail) {
  std::string text = "invalid JSON: ";
  // A value whose first letter promised a type it then did not hold ("tru")
  // comes back as a type mismatch; it is a malformed value.
  text += code == simdjson::INCORRECT_TYPE ? "malformed value" : simdjson::error_message(code);
  if (!detail.empty()) {
    text += " (";
    text += detail;
    text += ")";
  }
  return core::Error(std::move(text));
}

/// Reads a value we do not keep, so that malformed contents anywhere in the
/// file are reported rather than skipped.
simdjson::error_code consume(simdjson::ondemand::value value) {
  simdjson::ondemand::json_type type;
  if (auto error = value.type().get(type)) return error;
  switch (type) {
    case simdjson::ondemand::json_type::array: {
      simdjson::ondemand::array array;
      if (auto error = value.get_array().get(array)) return error;
      for (auto item : array) {
        simdjson::ondemand::value element;
        if (auto error = item.get(element)) return error;
        if (auto error = consume(element)) return error;
      }
      return simdjson::SUCCESS;
    }
    case simdjson::ondemand::json_type::object: {
      simdjson::ondemand::object object;
      if (auto error = value.get_object().get(object)) return error;
      for (auto field : object) {
        std::string_view key;
        if (auto error = field.unescaped_key().get(key)) return error;
        if (auto error = consume(field.value())) return error;
      }
      return simdjson::SUCCESS;
    }
    case simdjson::ondemand::json_type::number: return value.get_number().error();
    case simdjson::ondemand::json_type::string: return value.get_string().error();
    case simdjson::ondemand::json_type::boolean: return value.get_bool().error();
    case simdjson::ondemand::json_type::null: {
      bool isNull = false;
      if (auto error = value.is_null().get(isNull)) return error;
      return isNull ? simdjson::SUCCESS : simdjson::N_ATOM_ERROR;
    }
  }
  return simdjson::INCORRECT_TYPE;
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
  TopLevel top = frameTopLevel(text);
  if (top.start == text.size()) return core::fail("invalid JSON: the file is empty");
  if (!top.complete) {
    return core::fail("invalid JSON: unexpected end of input (an object, array or string is not closed)");
  }
  if (top.end < text.size()) {
    return core::fail("invalid JSON: unexpected data after the top-level value at byte " + std::to_string(top.end));
  }

  // The parser sees only the framed value; offsets in messages are shifted
  // back to positions in the file.
  simdjson::padded_string padded(text.substr(top.start, top.valueEnd - top.start));
  Position at{&padded, top.start, nullptr};
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document doc;
  if (auto error = parser.iterate(padded).get(doc)) return core::fail(syntaxError(error, at.where()));
  at.doc = &doc;

  simdjson::ondemand::json_type type;
  if (auto error = doc.type().get(type)) return core::fail(syntaxError(error, at.where()));

  Config config;
  if (type == simdjson::ondemand::json_type::null) {
    // A bare null reads like an empty object.
    bool isNull = false;
    if (auto error = doc.is_null().get(isNull); error || !isNull) {
      return core::fail(syntaxError(error ? error : simdjson::N_ATOM_ERROR, at.where()));
    }
    return config;
  }
  if (type != simdjson::ondemand::json_type::object) {
    return core::fail("invalid JSON: the top-level value must be an object, not " + jsonTypeName(type));
  }

  simdjson::ondemand::object object;
  if (auto error = doc.get_object().get(object)) return core::fail(syntaxError(error, at.where()));
  Slot slots[] = {{"apiUrl", &config.APIURL}, {"tokenStorage", &config.TokenStorage}};
  for (auto field : object) {
    std::string_view key;
    if (auto error = field.unescaped_key().get(key)) return core::fail(syntaxError(error, at.where()));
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
    simdjson::ondemand::value value;
    if (auto error = field.value().get(value)) return core::fail(syntaxError(error, at.where()));
    if (!slot) {
      if (auto error = consume(value)) return core::fail(syntaxError(error, at.where()));
      continue;
    }
    simdjson::ondemand::json_type valueType;
    if (auto error = value.type().get(valueType)) return core::fail(syntaxError(error, at.where()));
    std::string read;
    if (valueType == simdjson::ondemand::json_type::string) {
      std::string_view s;
      if (auto error = value.get_string().get(s)) return core::fail(syntaxError(error, at.where()));
      read = s;
    } else if (valueType == simdjson::ondemand::json_type::null) {
      bool isNull = false;
      if (auto error = value.is_null().get(isNull); error || !isNull) {
        return core::fail(syntaxError(error ? error : simdjson::N_ATOM_ERROR, at.where()));
      }
    } else {
      // The key as written in the file, so the message points at it.
      std::string quotedKey;
      core::json::appendQuoted(quotedKey, key);
      return core::fail(quotedKey + " must be a string, not " + jsonTypeName(valueType));
    }
    if (exact || !slot->exactSeen) *slot->target = std::move(read);
    if (exact) slot->exactSeen = true;
  }
  return config;
}

// ---------------------------------------------------------------- load and save

core::Result<Config> Load(const core::Environment& env) {
  std::string path = configPath(env);
  std::optional<std::string> contents = ZQV_TRY(readFileIfExists(path));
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
  std::string dir = parentPath(path);
  if (auto made = makeDirectories(dir); !made) return made;

  // mkostemp creates the file exclusively (O_CREAT|O_EXCL) under a fresh name
  // with mode 0600, in the target's directory so the rename stays atomic.
  std::string tempName = ".";
  tempName += baseName(path);
  tempName += ".tmp-XXXXXX";
  std::string pattern = joinPath({dir, tempName});
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return core::fail(systemMessage("create", pattern, errno));
  TempFile temp(fd, std::string(name.data()));

  // The umask may have narrowed the mode further; the result is always 0600.
  if (::fchmod(temp.fd(), 0600) != 0) return core::fail(systemMessage("chmod", temp.path(), errno));
  std::size_t written = 0;
  while (written < data.size()) {
    ssize_t n = ::write(temp.fd(), data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::fail(systemMessage("write", temp.path(), errno));
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(temp.fd()) != 0) return core::fail(systemMessage("sync", temp.path(), errno));
  if (temp.close() != 0) return core::fail(systemMessage("close", temp.path(), errno));
  if (::rename(temp.path().c_str(), path.c_str()) != 0) return core::fail(systemMessage("rename", path, errno));
  temp.release();

  // Make the rename itself durable; a failure here does not undo the write.
  if (int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return core::ok();
}

}  // namespace config
