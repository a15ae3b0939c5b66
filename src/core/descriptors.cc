// Descriptors and inheritance: the one place where Linux and macOS differ in
// how a pipe is made and how a child is kept from inheriting our descriptors.
#include "core/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace core {

namespace {

/// Moves a descriptor above the standard ones (keeping it close-on-exec).
int aboveStdio(int fd) {
  if (fd > STDERR_FILENO) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  ::close(fd);
  return moved;
}

}  // namespace

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool makePipe(Pipe& pipe) {
  int ends[2];
#if defined(__linux__)
  // Close-on-exec from the start: a fork on another thread cannot catch the
  // ends in between.
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
#else
  // Close-on-exec a moment later. A child that another thread forks in
  // between still gets nothing of ours when it is started by runProcess or
  // spawnDetached, which close what a child would inherit.
  if (::pipe(ends) != 0) return false;
  for (int fd : ends) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#endif
  pipe.read = UniqueFd(aboveStdio(ends[0]));
  pipe.write = UniqueFd(aboveStdio(ends[1]));
  if (pipe.read.open() && pipe.write.open()) return true;
  int error = errno;
  pipe.read.reset();
  pipe.write.reset();
  errno = error;
  return false;
}

void closeInheritedOnSpawn(posix_spawn_file_actions_t& actions, short& flags) {
#if defined(__APPLE__)
  // Everything not named by a file action is closed in the child.
  (void)actions;
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  (void)flags;
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#else
  // No way to say "all": close each descriptor that is open now.
  (void)flags;
  const int limit = descriptorLimit();
  for (int fd = STDERR_FILENO + 1; fd < limit; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) posix_spawn_file_actions_addclose(&actions, fd);
  }
#endif
}

int descriptorLimit() {
  const long limit = ::sysconf(_SC_OPEN_MAX);
  // Unknown or unlimited: a generous guess, since a sweep costs little.
  if (limit <= 0 || limit > 0x7fffffffL) return 1 << 16;
  return static_cast<int>(limit);
}

void closeInheritedDescriptors(int limit) {
#if defined(CLOSE_RANGE_CLOEXEC)
  // One call where the kernel has it (Linux 5.11 and later).
  if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  for (int fd = STDERR_FILENO + 1; fd < limit; ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

void holdClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = ::open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) ::close(held);
  }
}

}  // namespace core
