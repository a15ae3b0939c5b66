// Child processes without a shell; see process.h.
#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <thread>

extern char** environ;

namespace core {

namespace {

/// Closes a descriptor once, at the end of its scope at the latest.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

/// argv as the C arrays that exec wants; the strings stay owned by `words`.
std::vector<char*> cArgv(const std::vector<std::string>& words) {
  std::vector<char*> out;
  out.reserve(words.size() + 1);
  for (const std::string& word : words) out.push_back(const_cast<char*>(word.c_str()));
  out.push_back(nullptr);
  return out;
}

/// The program to execute: argv[0], which must be a path, so that nothing is
/// ever looked up in a search path the caller did not choose.
Result<std::string> resolve(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return fail("no program to run");
  if (argv[0].find('/') == std::string::npos) return fail("exec: \"" + argv[0] + "\": not a path to a program");
  return argv[0];
}

/// Moves a pipe end above the standard descriptors, so that wiring the
/// child's standard streams cannot overwrite another pipe end even when the
/// caller runs with some of them closed.
int aboveStdio(int fd) {
  if (fd > STDERR_FILENO) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  ::close(fd);
  return moved;
}

/// Makes a close-on-exec pipe whose ends lie above the standard descriptors.
bool makePipe(int ends[2]) {
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  ends[0] = aboveStdio(ends[0]);
  ends[1] = aboveStdio(ends[1]);
  if (ends[0] >= 0 && ends[1] >= 0) return true;
  int error = errno;
  if (ends[0] >= 0) ::close(ends[0]);
  if (ends[1] >= 0) ::close(ends[1]);
  errno = error;
  return false;
}

int waitForChild(pid_t pid, int* status) {
  int result;
  do {
    result = ::waitpid(pid, status, 0);
  } while (result < 0 && errno == EINTR);
  return result;
}

/// The end of a run's time limit, if it has one.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;
  explicit Deadline(std::chrono::milliseconds limit)
      : limited_(limit > std::chrono::milliseconds::zero()),
        end_(Clock::now() + (limited_ ? limit : std::chrono::milliseconds::zero())) {}

  bool limited() const { return limited_; }
  bool passed() const { return limited_ && Clock::now() >= end_; }
  /// What is left, in whole milliseconds rounded up, for poll(); -1 (wait
  /// without end) when there is no limit.
  int pollTimeout() const {
    if (!limited_) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
  }

 private:
  bool limited_;
  Clock::time_point end_;
};

/// Waits for the child until the deadline. True when it was reaped (its
/// status in `status`); false when the deadline passed first or waiting
/// failed (then errno says why, or is 0 for the deadline).
bool waitForChildUntil(pid_t pid, int* status, const Deadline& deadline) {
  if (!deadline.limited()) return waitForChild(pid, status) == pid;
  while (true) {
    int result = ::waitpid(pid, status, WNOHANG);
    if (result == pid) return true;
    if (result < 0 && errno != EINTR) return false;
    if (deadline.passed()) {
      errno = 0;
      return false;
    }
    // A child that closed its output early but goes on running: look again
    // shortly, never past the deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(deadline.pollTimeout(), 10)));
  }
}

/// Keeps SIGPIPE from killing us while we write to a child that may already
/// have exited: the signal is blocked on this thread and, if our writes
/// raised it, taken off the pending set before the old mask is restored.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipeSet_);
    sigaddset(&pipeSet_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeSet_, &oldMask_);
  }
  ~SigpipeGuard() {
    if (raised_ && !wasPending_) {
      const struct timespec zero = {0, 0};
      while (sigtimedwait(&pipeSet_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;
  void noteRaised() { raised_ = true; }

 private:
  sigset_t pipeSet_;
  sigset_t oldMask_;
  bool wasPending_ = false;
  bool raised_ = false;
};

}  // namespace

std::string findOnPath(const std::string& program, std::string_view path) {
  if (program.empty()) return {};
  if (program.find('/') != std::string::npos) return program;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view dir = path.substr(start, end - start);
    start = end + 1;
    // Empty and relative entries would resolve against the current
    // directory, where anyone may have left a program of the same name.
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate(dir);
    if (!candidate.ends_with('/')) candidate += '/';
    candidate += program;
    struct stat info;
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

Result<ProcessResult> runProcess(const std::vector<std::string>& argv, const std::string& input,
                                 std::chrono::milliseconds timeLimit, std::size_t outputLimit) {
  const std::string program = ZQV_TRY(resolve(argv));
  const Deadline deadline(timeLimit);

  int inPipe[2];
  int outPipe[2];
  if (!makePipe(inPipe)) return fail(systemError("pipe for", argv[0], errno));
  Fd inRead(inPipe[0]), inWrite(inPipe[1]);
  if (!makePipe(outPipe)) return fail(systemError("pipe for", argv[0], errno));
  Fd outRead(outPipe[0]), outWrite(outPipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inRead.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors the caller left inheritable are none of the child's business.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif

  // The child starts with no blocked signals and default handlers, whatever
  // the calling thread has set up.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (deadline.limited()) {
    // A group of its own, so that a kill at the deadline also reaches what
    // the child started (a shell's commands, a helper it forked).
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, flags);

  std::vector<char*> args = cArgv(argv);
  pid_t pid = -1;
  int spawnError = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawnError != 0) return fail(systemError("start", argv[0], spawnError));
  inRead.reset();
  outWrite.reset();

  // Feed standard input and drain standard output together, so that neither
  // side can block the other however much either holds.
  ProcessResult result;
  int ioError = 0;
  bool timedOut = false;
  bool tooMuch = false;
  {
    SigpipeGuard guard;
    std::size_t written = 0;
    if (input.empty()) {
      inWrite.reset();
    } else {
      ::fcntl(inWrite.get(), F_SETFL, ::fcntl(inWrite.get(), F_GETFL) | O_NONBLOCK);
    }
    char buffer[8192];
    while (outRead.get() >= 0) {
      struct pollfd fds[2] = {{outRead.get(), POLLIN, 0}, {inWrite.get(), POLLOUT, 0}};
      nfds_t count = inWrite.get() >= 0 ? 2 : 1;
      if (deadline.passed()) {
        timedOut = true;
        break;
      }
      int ready = ::poll(fds, count, deadline.pollTimeout());
      if (ready < 0) {
        if (errno == EINTR) continue;
        ioError = errno;
        break;
      }
      if (ready == 0) continue;
      if (count == 2 && fds[1].revents != 0) {
        ssize_t n = ::write(inWrite.get(), input.data() + written, input.size() - written);
        if (n >= 0) {
          written += static_cast<std::size_t>(n);
          if (written == input.size()) inWrite.reset();
        } else if (errno == EPIPE) {
          // The child stopped reading; what it made of its input is in its
          // output and exit status.
          guard.noteRaised();
          inWrite.reset();
        } else if (errno != EAGAIN && errno != EINTR) {
          ioError = errno;
          break;
        }
      }
      if (fds[0].revents != 0) {
        ssize_t n = ::read(outRead.get(), buffer, sizeof buffer);
        if (n > 0) {
          result.output.append(buffer, static_cast<std::size_t>(n));
          if (outputLimit > 0 && result.output.size() > outputLimit) {
            tooMuch = true;
            break;
          }
        } else if (n == 0) {
          outRead.reset();
        } else if (errno != EINTR && errno != EAGAIN) {
          ioError = errno;
          break;
        }
      }
    }
    inWrite.reset();
    outRead.reset();
  }

  // Not reaped yet, so neither the id nor (with a time limit) the group can have been reused.
  if (tooMuch) ::kill(timeLimit.count() > 0 ? -pid : pid, SIGKILL);
  int status = 0;
  if (!timedOut && !waitForChildUntil(pid, &status, deadline)) {
    if (errno != 0) return fail(systemError("wait for", argv[0], errno));
    timedOut = true;
  }
  if (timedOut) {
    // The child is not reaped yet, so its group id cannot have been reused.
    ::kill(-pid, SIGKILL);
    waitForChild(pid, &status);
    return fail(argv[0] + ": still running after " + std::to_string(timeLimit.count()) + " ms; stopped");
  }
  if (ioError != 0) return fail(systemError("talk to", argv[0], ioError));
  if (tooMuch) return fail(argv[0] + ": more than " + std::to_string(outputLimit) + " bytes of output");
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

Status spawnDetached(const std::vector<std::string>& argv) {
  const std::string program = ZQV_TRY(resolve(argv));

  // Everything the children need is prepared here: between fork and exec
  // only async-signal-safe calls are made.
  std::vector<char*> args = cArgv(argv);
  const char* path = program.c_str();
  int report[2];
  if (!makePipe(report)) return fail(systemError("pipe for", argv[0], errno));
  Fd reportRead(report[0]), reportWrite(report[1]);

  pid_t middle = ::fork();
  if (middle < 0) return fail(systemError("start", argv[0], errno));
  if (middle == 0) {
    // The intermediate child: a new session, one more fork, and gone at
    // once, so the program is adopted by init and never becomes our zombie.
    ::setsid();
    pid_t child = ::fork();
    if (child < 0) {
      int error = errno;
      (void)!::write(reportWrite.get(), &error, sizeof error);
      ::_exit(1);
    }
    if (child == 0) {
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGPIPE, SIG_DFL);
      int devNull = ::open("/dev/null", O_RDWR);
      if (devNull >= 0) {
        ::dup2(devNull, STDIN_FILENO);
        ::dup2(devNull, STDOUT_FILENO);
        ::dup2(devNull, STDERR_FILENO);
        if (devNull > STDERR_FILENO) ::close(devNull);
      }
#ifdef CLOSE_RANGE_CLOEXEC
      // Nothing of ours leaks into the program; the report pipe stays open
      // until the exec itself.
      ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
#endif
      ::execve(path, args.data(), environ);
      int error = errno;
      (void)!::write(reportWrite.get(), &error, sizeof error);
      ::_exit(127);
    }
    ::_exit(0);
  }

  reportWrite.reset();
  int status = 0;
  int waited = waitForChild(middle, &status);
  int waitError = errno;
  // The pipe closes on a successful exec (close-on-exec) or on exit; an
  // errno arrives only when starting failed.
  int childError = 0;
  ssize_t n;
  do {
    n = ::read(reportRead.get(), &childError, sizeof childError);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof childError)) return fail(systemError("start", argv[0], childError));
  if (waited < 0) return fail(systemError("wait for", argv[0], waitError));
  return ok();
}

}  // namespace core
