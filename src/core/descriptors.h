#pragma once
/// File descriptors and what child processes inherit of them. Every
/// difference between the systems we run on (Linux, macOS) in this area is
/// behind a function here, in descriptors.cc; callers never see it.

#include <spawn.h>

namespace core {

/// Closes a descriptor once, at the end of its scope at the latest.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void reset();
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

/// Makes a pipe whose ends are close-on-exec and lie above the standard
/// descriptors, so that wiring a child's standard streams cannot overwrite
/// one of them even when the caller runs with some of 0-2 closed. False (and
/// errno set) when it cannot.
bool makePipe(Pipe& pipe);

/// Adds to `actions` and `flags` what keeps a child started by posix_spawn
/// from inheriting any descriptor above 2. Call it after the actions that
/// wire the child's standard streams: those stay.
void closeInheritedOnSpawn(posix_spawn_file_actions_t& actions, short& flags);

/// The highest descriptor number plus one that this process may hold; taken
/// before a fork for closeInheritedDescriptors.
int descriptorLimit();

/// Between fork and exec: marks every descriptor above 2 close-on-exec, so
/// that the program started next inherits only its standard streams (and a
/// pipe that reports a failed exec stays open until the exec itself).
/// Async-signal-safe; `limit` comes from descriptorLimit().
void closeInheritedDescriptors(int limit);

/// Started with standard input, output or error closed (`>&-`), the next file
/// or socket opened would take its number, and a table, a progress line or a
/// protocol message would be written into a file or into a socket. A
/// read-only /dev/null holds each closed number instead: reads end at once,
/// and writes fail as they would have on the closed descriptor. Call it first
/// thing in main.
void holdClosedStandardDescriptors();

}  // namespace core
