// Child processes without a shell; see process.h. A run is cut at its seams:
// start (posix_spawn with the pipes wired), pump (pumpStreams, which the
// tests' harness shares) and reap.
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
#include <thread>

extern char** environ;

namespace core {

namespace {

using SteadyClock = std::chrono::steady_clock;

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
  explicit Deadline(std::chrono::milliseconds limit) {
    if (limit > std::chrono::milliseconds::zero()) end_ = SteadyClock::now() + limit;
  }

  bool limited() const { return end_.has_value(); }
  bool passed() const { return end_ && SteadyClock::now() >= *end_; }
  std::optional<SteadyClock::time_point> end() const { return end_; }

 private:
  std::optional<SteadyClock::time_point> end_;
};

/// What is left until `end`, in whole milliseconds rounded up, for poll();
/// -1 (wait without end) when there is no end.
int pollTimeout(std::optional<SteadyClock::time_point> end) {
  if (!end) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*end - SteadyClock::now());
  return left.count() > 0 ? static_cast<int>(std::min<long long>(left.count(), 1 << 30)) : 0;
}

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
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(pollTimeout(deadline.end()), 10)));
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
    wasPending_ = pending();
    pthread_sigmask(SIG_BLOCK, &pipeSet_, &oldMask_);
  }
  ~SigpipeGuard() {
    // Pending and blocked, so sigwait takes it at once.
    int taken = 0;
    if (raised_ && !wasPending_ && pending()) sigwait(&pipeSet_, &taken);
    pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;
  void noteRaised() { raised_ = true; }

 private:
  static bool pending() {
    sigset_t set;
    sigpending(&set);
    return sigismember(&set, SIGPIPE) == 1;
  }

  sigset_t pipeSet_;
  sigset_t oldMask_;
  bool wasPending_ = false;
  bool raised_ = false;
};

/// A started child and our ends of its standard input and output.
struct Child {
  pid_t pid = -1;
  UniqueFd input;
  UniqueFd output;
};

/// Starts `program` with pipes on its standard input and output, standard
/// error on /dev/null, no other descriptor of ours, no blocked signals and
/// default handlers whatever the calling thread has set up; in a process
/// group of its own when `ownGroup`, so that a kill also reaches what the
/// child started (a shell's commands, a helper it forked).
Result<Child> start(const std::vector<std::string>& argv, const std::string& program, bool ownGroup) {
  Pipe in, out;
  if (!makePipe(in) || !makePipe(out)) return fail(systemError("pipe for", argv[0], errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  closeInheritedOnSpawn(actions, flags);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  if (ownGroup) {
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, flags);

  std::vector<char*> args = cArgv(argv);
  Child child;
  int spawnError = ::posix_spawn(&child.pid, program.c_str(), &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawnError != 0) return fail(systemError("start", argv[0], spawnError));
  child.input = std::move(in.write);
  child.output = std::move(out.read);
  return child;
}

/// Waits for the child after its streams were pumped and turns the run into
/// its result. Past the deadline the child's whole group is killed.
Result<ProcessResult> reap(pid_t pid, const std::string& name, const Deadline& deadline,
                           std::chrono::milliseconds timeLimit, const PumpOutcome& pumped, ProcessResult result) {
  int status = 0;
  bool timedOut = pumped.deadlinePassed;
  if (!timedOut && !waitForChildUntil(pid, &status, deadline)) {
    if (errno != 0) return fail(systemError("wait for", name, errno));
    timedOut = true;
  }
  if (timedOut) {
    // The child is not reaped yet, so its group id cannot have been reused.
    ::kill(-pid, SIGKILL);
    waitForChild(pid, &status);
    return fail(name + ": still running after " + std::to_string(timeLimit.count()) + " ms; stopped");
  }
  if (pumped.error != 0) return fail(systemError("talk to", name, pumped.error));
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace

PumpOutcome pumpStreams(UniqueFd& in, std::string_view input, std::span<const Drain> drains,
                        std::optional<std::chrono::steady_clock::time_point> deadline) {
  PumpOutcome outcome;
  SigpipeGuard guard;
  std::size_t written = 0;
  if (input.empty()) {
    in.reset();
  } else if (in.open()) {
    ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) | O_NONBLOCK);
  }
  char buffer[65536];
  std::vector<struct pollfd> fds(drains.size() + 1);
  // Done when every drain has ended (input not taken by then is dropped), or,
  // with nothing to drain, when the input is written.
  auto going = [&] {
    if (drains.empty()) return in.open();
    return std::any_of(drains.begin(), drains.end(), [](const Drain& d) { return d.fd.open(); });
  };
  while (going()) {
    if (deadline && SteadyClock::now() >= *deadline) {
      outcome.deadlinePassed = true;
      break;
    }
    // A closed descriptor (-1) is left out by poll.
    for (std::size_t i = 0; i < drains.size(); ++i) fds[i] = {drains[i].fd.get(), POLLIN, 0};
    fds.back() = {in.get(), POLLOUT, 0};
    int ready = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), pollTimeout(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      outcome.error = errno;
      break;
    }
    if (ready == 0) continue;
    if (in.open() && fds.back().revents != 0) {
      ssize_t n = ::write(in.get(), input.data() + written, input.size() - written);
      if (n >= 0) {
        written += static_cast<std::size_t>(n);
        if (written == input.size()) in.reset();
      } else if (errno == EPIPE) {
        guard.noteRaised();
        in.reset();
      } else if (errno != EAGAIN && errno != EINTR) {
        outcome.error = errno;
        break;
      }
    }
    for (std::size_t i = 0; i < drains.size() && outcome.error == 0; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t n = ::read(drains[i].fd.get(), buffer, sizeof buffer);
      if (n > 0) {
        drains[i].into.append(buffer, static_cast<std::size_t>(n));
        if (drains[i].limit > 0 && drains[i].into.size() > drains[i].limit) outcome.overflowed = true;
      } else if (n == 0 || errno == EIO) {
        drains[i].fd.reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        outcome.error = errno;
      }
    }
    if (outcome.error != 0 || outcome.overflowed) break;
  }
  in.reset();
  return outcome;
}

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
  Child child = ZQV_TRY(start(argv, program, deadline.limited()));
  ProcessResult result;
  const Drain drains[] = {{child.output, result.output, outputLimit}};
  const PumpOutcome pumped = pumpStreams(child.input, input, drains, deadline.end());
  child.output.reset();
  // Not reaped yet, so neither the id nor (with a time limit) the group can have been reused.
  if (pumped.overflowed) ::kill(deadline.limited() ? -child.pid : child.pid, SIGKILL);
  ProcessResult reaped = ZQV_TRY(reap(child.pid, argv[0], deadline, timeLimit, pumped, std::move(result)));
  if (pumped.overflowed) return fail(argv[0] + ": more than " + std::to_string(outputLimit) + " bytes of output");
  return reaped;
}

Status spawnDetached(const std::vector<std::string>& argv) {
  const std::string program = ZQV_TRY(resolve(argv));

  // Everything the children need is prepared here: between fork and exec
  // only async-signal-safe calls are made.
  std::vector<char*> args = cArgv(argv);
  const char* path = program.c_str();
  const int limit = descriptorLimit();
  Pipe report;
  if (!makePipe(report)) return fail(systemError("pipe for", argv[0], errno));

  pid_t middle = ::fork();
  if (middle < 0) return fail(systemError("start", argv[0], errno));
  if (middle == 0) {
    // The intermediate child: a new session, one more fork, and gone at
    // once, so the program is adopted by init and never becomes our zombie.
    ::setsid();
    pid_t child = ::fork();
    if (child < 0) {
      int error = errno;
      (void)!::write(report.write.get(), &error, sizeof error);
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
      // Nothing of ours leaks into the program; the report pipe stays open
      // until the exec itself.
      closeInheritedDescriptors(limit);
      ::execve(path, args.data(), environ);
      int error = errno;
      (void)!::write(report.write.get(), &error, sizeof error);
      ::_exit(127);
    }
    ::_exit(0);
  }

  report.write.reset();
  int status = 0;
  int waited = waitForChild(middle, &status);
  int waitError = errno;
  // The pipe closes on a successful exec (close-on-exec) or on exit; an
  // errno arrives only when starting failed.
  int childError = 0;
  ssize_t n;
  do {
    n = ::read(report.read.get(), &childError, sizeof childError);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof childError)) return fail(systemError("start", argv[0], childError));
  if (waited < 0) return fail(systemError("wait for", argv[0], waitError));
  return ok();
}

}  // namespace core
