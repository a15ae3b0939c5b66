// Path and file helpers; see files.h.
#include "config/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include "core/text.h"

namespace config {

// Splits on "/" and rebuilds from the kept elements. Empty and "." elements are dropped, and ".."
// removes the element before it. For example, "a//b/../c/." gives "a/c", "/../x" gives "/x",
// "../../y" stays "../../y", "a/.." gives "." and "/" stays "/".
std::string cleanPath(std::string_view path) {
  bool rooted = path.starts_with('/');
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The condition is <= so the element after the last slash, or the whole path when there is none,
  // is still visited. Once start is past the end, the loop stops.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." can only cancel a real element. In a relative path a leading or repeated ".." is
      // kept; in a rooted path it is dropped, because "/.." is "/".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

// Empty elements are skipped, so {"", "lock"} gives "lock" rather than "/lock". When every element
// is empty the result is "", not the "." that cleanPath would give.
std::string joinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (std::string_view element : elements) {
    if (element.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += element;
  }
  return joined.empty() ? std::string() : cleanPath(joined);
}

// Keeps everything up to and including the last slash so a rooted path stays rooted: "/etc" gives
// "/", "a/b/" gives "a/b", and "name" gives ".". The parent of "/" is "/" itself, which ends the
// recursion in makeDirectories.
std::string parentPath(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return cleanPath(path.substr(0, slash + 1));
}

std::string baseName(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1));
}

namespace {

/// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  // Takes ownership of a descriptor that is already open. Copying is deleted so the descriptor is
  // closed exactly once.
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { ::close(fd_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

/// open(2) retried when a signal interrupts it.
int openRetrying(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  // Only EINTR leads to another attempt. Any other failure returns -1 with errno left as open set
  // it, for the caller to inspect.
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

core::Status checkOwnAndPrivate(const struct ::stat& info, const std::string& path, std::string_view kind) {
  const bool directory = S_ISDIR(info.st_mode);
  const std::string what = std::string(kind) + " " + path;
  const uid_t me = ::geteuid();
  // Compared with the effective uid. Ownership is tested before the mode, so a foreign file is
  // refused for its owner even when its mode is also wide.
  if (info.st_uid != me) {
    return core::fail("refusing the " + what + ": it belongs to another user (uid " + std::to_string(info.st_uid) +
                      ", not " + std::to_string(me) + "), who could have written anything into it; " +
                      (directory ? "set ZQV_CONFIG_DIR to a directory of your own"
                                 : "remove it (zqv writes a new one at the next login)"));
  }
  // Only the group and other write bits are refused; read bits are not looked at here.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    // Shows the permission bits as four octal digits, for example 0100664 & 07777 printed as
    // "0664".
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return core::fail("refusing the " + what + ": other users may write to it (mode " + mode + "); fix it with `chmod " +
                      (directory ? "700 " : "600 ") + core::shellWord(path) + "`");
  }
  return core::ok();
}

core::Status checkConfigDirectory(const std::string& dir) {
  struct ::stat info;
  // stat follows symbolic links, so a link is judged by its target. ENOENT and ENOTDIR both mean
  // there is nothing to check.
  if (::stat(dir.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return core::ok();
    return core::fail(core::systemError("stat", dir, errno));
  }
  if (!S_ISDIR(info.st_mode)) return core::fail(core::systemError("open", dir, ENOTDIR));
  return checkOwnAndPrivate(info, dir, "configuration directory");
}

core::Result<std::optional<std::string>> readFileIfExists(const std::string& path, std::string_view kind) {
  // Without blocking: a FIFO must not hold the run up waiting for a writer.
  const int fd = openRetrying(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file counts as absent. No permission, a loop and every other open failure are
    // errors.
    if (errno == ENOENT) return std::optional<std::string>();
    return core::fail(core::systemError("open", path, errno));
  }
  const Descriptor file(fd);
  struct stat info;
  // fstat on the open descriptor checks the very file that is read, so it cannot be swapped
  // between the check and the read.
  if (::fstat(fd, &info) != 0) return core::fail(core::systemError("stat", path, errno));
  if (S_ISDIR(info.st_mode)) return core::fail(core::systemError("read", path, EISDIR));
  if (!S_ISREG(info.st_mode)) return core::fail("read " + path + ": not a regular file");
  // Ownership and mode are checked before any byte is read.
  ZQV_TRY(checkOwnAndPrivate(info, path, kind));

  std::string data;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::fail(core::systemError("read", path, errno));
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
    // Checked after each chunk: a file of exactly 65536 bytes is accepted, and one more byte fails
    // with "larger than 64 KiB".
    if (data.size() > kMaxSmallFileBytes) {
      return core::fail("read " + path + ": larger than " + std::to_string(kMaxSmallFileBytes / 1024) + " KiB");
    }
  }
  return std::optional<std::string>(std::move(data));
}

core::Status makeDirectories(const std::string& dir) {
  struct stat info;
  // Walks up until an ancestor exists, then creates directories on the way back down. Existing
  // directories are never chmodded.
  if (::stat(dir.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return core::ok();
    return core::fail(core::systemError("mkdir", dir, ENOTDIR));
  }
  std::string parent = parentPath(dir);
  if (parent != dir) ZQV_TRY(makeDirectories(parent));
  // EEXIST is accepted because another process may create the directory between the stat and the
  // mkdir. The requested 0700 is still narrowed by the umask.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return core::fail(core::systemError("mkdir", dir, errno));
  return core::ok();
}

core::Result<DirectoryLock> DirectoryLock::acquire(const std::string& dir) {
  if (dir.empty()) return core::fail(std::string(kNoConfigDirError));
  ZQV_TRY(makeDirectories(dir));
  // Absent after makeDirectories just succeeded means the directory has vanished in between, which
  // is reported as a missing lock file.
  std::optional<DirectoryLock> lock = ZQV_TRY(acquireIfPresent(dir));
  if (!lock) return core::fail(core::systemError("open", joinPath({dir, "lock"}), ENOENT));
  return std::move(*lock);
}

core::Result<std::optional<DirectoryLock>> DirectoryLock::acquireIfPresent(const std::string& dir) {
  if (dir.empty()) return std::optional<DirectoryLock>();
  // A foreign or group-writable directory is refused before any lock file is created in it.
  ZQV_TRY(checkConfigDirectory(dir));
  const std::string path = joinPath({dir, "lock"});
  // With O_NOFOLLOW, a symbolic link named "lock" makes open fail rather than create or lock the
  // link's target. ENOENT here means the directory itself is missing.
  const int fd = openRetrying(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0 && errno == ENOENT) return std::optional<DirectoryLock>();
  if (fd < 0) return core::fail(core::systemError("open", path, errno));
  // The descriptor is owned from here, so every error return below closes it.
  DirectoryLock lock(fd);
  struct stat info;
  if (::fstat(fd, &info) != 0) return core::fail(core::systemError("stat", path, errno));
  if (!S_ISREG(info.st_mode)) return core::fail("lock " + path + ": not a regular file");
  // The mode of an own lock file is not checked, only reset below. A foreign owner always fails,
  // since checkOwnAndPrivate refuses any other uid.
  if (info.st_uid != ::geteuid()) ZQV_TRY(checkOwnAndPrivate(info, path, "lock file"));
  // The umask may have narrowed the mode; a wider one of our own is narrowed.
  (void)::fchmod(fd, 0600);
  // LOCK_EX without LOCK_NB waits for the holder to release the lock, whatever O_NONBLOCK says. A
  // signal that interrupts the wait starts it again.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return core::fail(core::systemError("lock", path, errno));
  }
  return std::optional<DirectoryLock>(std::move(lock));
}

// Leaves the source at -1 so its destructor closes nothing. acquire depends on this when it moves
// the lock out of the optional.
DirectoryLock::DirectoryLock(DirectoryLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

DirectoryLock& DirectoryLock::operator=(DirectoryLock&& other) noexcept {
  if (this != &other) {
    // Closing the old descriptor releases any lock it held before the other one is taken over.
    // Assigning an object to itself changes nothing.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// Closing the descriptor releases the lock.
DirectoryLock::~DirectoryLock() {
  // -1 marks a moved-from object.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace config
