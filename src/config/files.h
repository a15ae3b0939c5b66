#pragma once
/// Path and file helpers shared by the configuration and the token store.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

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

/// The most a configuration or token file may hold.
inline constexpr std::size_t kMaxSmallFileBytes = 64 * 1024;

/// The error of a write when there is no configuration directory at all.
inline constexpr std::string_view kNoConfigDirError =
    "no home directory to keep the configuration in; set HOME or ZQV_CONFIG_DIR";

/// What is refused in the configuration directory: anything that another
/// user could have put there or changed. The directory itself, config.json
/// and the token must be owned by the user zqv runs as and not writable by
/// group or others; the lock must be owned by that user.
///
/// `kind` names the thing in the message ("configuration directory",
/// "configuration file", ...); the message says why and how to fix it.
core::Status checkOwnAndPrivate(const struct ::stat& info, const std::string& path, std::string_view kind);

/// checkOwnAndPrivate for the directory `dir` when it exists; nothing to
/// check when it does not (zqv creates it with mode 0700).
core::Status checkConfigDirectory(const std::string& dir);

/// The whole file, or nothing when it does not exist. Other failures are
/// errors: no permission, a directory, anything else that is not a regular
/// file (a FIFO or a device, also behind a symbolic link; opened without
/// blocking and never read), and a file larger than kMaxSmallFileBytes.
/// The file must also pass checkOwnAndPrivate, as `kind`.
core::Result<std::optional<std::string>> readFileIfExists(const std::string& path, std::string_view kind);

/// Creates `dir` and any missing ancestors with mode 0700; directories that
/// already exist keep their mode.
core::Status makeDirectories(const std::string& dir);

/// An exclusive lock on the file "lock" in the configuration directory, held
/// while a login or a logout changes config.json and the token, so that two
/// running at once leave the two files belonging together. Released when the
/// object goes away, on every path.
class DirectoryLock {
 public:
  /// Waits for the lock; creates the directory (0700) and the lock file
  /// (0600) when they are missing. A directory or a lock file of another
  /// user is refused (checkOwnAndPrivate).
  static core::Result<DirectoryLock> acquire(const std::string& dir);
  /// The same without creating anything but the lock file: nothing when the
  /// directory does not exist (then there is nothing in it to guard).
  static core::Result<std::optional<DirectoryLock>> acquireIfPresent(const std::string& dir);

  DirectoryLock(DirectoryLock&& other) noexcept;
  DirectoryLock& operator=(DirectoryLock&& other) noexcept;
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  ~DirectoryLock();

 private:
  explicit DirectoryLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace config
