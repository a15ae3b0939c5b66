#include "tui/terminal/crash_restore.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace tui {

namespace {

constexpr std::size_t kMaxBytes = 256;
constexpr std::size_t kMaxSignals = 80;

/// The signals whose default action ends the process, but for SIGINT,
/// SIGTERM and SIGHUP (the loop's own) and SIGKILL and SIGSTOP (which
/// cannot be caught). The ones that exist only on some systems are asked
/// for by name.
struct SignalList {
  int numbers[kMaxSignals] = {};
  std::size_t count = 0;
  void add(int signal) {
    if (count < kMaxSignals) numbers[count++] = signal;
  }
};

SignalList terminatingSignals() {
  SignalList list;
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGQUIT, SIGTRAP, SIGSYS, SIGXCPU, SIGXFSZ, SIGUSR1,
                     SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGPIPE}) {
    list.add(signal);
  }
#if defined(SIGEMT)
  list.add(SIGEMT);
#endif
#if defined(SIGSTKFLT)
  list.add(SIGSTKFLT);
#endif
#if defined(SIGPWR)
  list.add(SIGPWR);
#endif
#if defined(__linux__)
  list.add(SIGIO);  // ends the process on Linux; ignored by default elsewhere
#endif
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) list.add(signal);
#endif
  return list;
}

// A signal handler reaches nothing but static storage. This is written
// before `armed` is set and read only by the handler, so it needs no lock.
struct Saved {
  std::atomic<bool> armed{false};
  int fd = -1;
  termios modes{};
  char bytes[kMaxBytes] = {};
  std::size_t length = 0;
  SignalList signals;
  struct sigaction previous[kMaxSignals] = {};
  bool installed[kMaxSignals] = {};
};

Saved& saved() {
  static Saved state;
  return state;
}

// The handler of a stack overflow needs a stack of its own.
alignas(16) char alternateStack[64 * 1024];

extern "C" void onCrash(int signal, siginfo_t* info, void* context) {
  Saved& s = saved();
  if (s.armed.exchange(false)) {
    const char* at = s.bytes;
    std::size_t left = s.length;
    while (left > 0) {
      const ssize_t n = ::write(s.fd, at, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      at += n;
      left -= static_cast<std::size_t>(n);
    }
    ::tcsetattr(s.fd, TCSANOW, &s.modes);
  }
  // Now as if this handler had never been there.
  for (std::size_t i = 0; i < s.signals.count; ++i) {
    if (s.signals.numbers[i] != signal || !s.installed[i]) continue;
    const struct sigaction& before = s.previous[i];
    ::sigaction(signal, &before, nullptr);
    if ((before.sa_flags & SA_SIGINFO) != 0 && before.sa_sigaction != nullptr) {
      before.sa_sigaction(signal, info, context);
      return;
    }
    if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
      before.sa_handler(signal);
      return;
    }
  }
  // The signal is blocked while this runs: raised again, it is delivered
  // with its default action as soon as the handler returns. A fault simply
  // happens again on return.
  ::raise(signal);
}

}  // namespace

void armCrashRestore(int fd, const termios& modes, std::string_view bytes) {
  Saved& s = saved();
  disarmCrashRestore();
  s.fd = fd;
  s.modes = modes;
  s.length = std::min(bytes.size(), kMaxBytes);
  std::memcpy(s.bytes, bytes.data(), s.length);

  stack_t stack{};
  if (::sigaltstack(nullptr, &stack) == 0 && (stack.ss_flags & SS_DISABLE) != 0) {
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    stack.ss_flags = 0;
    ::sigaltstack(&stack, nullptr);
  }
  struct sigaction action {};
  action.sa_sigaction = onCrash;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  s.signals = terminatingSignals();
  for (std::size_t i = 0; i < s.signals.count; ++i) {
    const int signal = s.signals.numbers[i];
    struct sigaction before {};
    if (::sigaction(signal, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
    s.previous[i] = before;
    s.installed[i] = ::sigaction(signal, &action, nullptr) == 0;
  }
  s.armed.store(true);
}

void disarmCrashRestore() {
  Saved& s = saved();
  s.armed.store(false);
  for (std::size_t i = 0; i < s.signals.count; ++i) {
    if (!s.installed[i]) continue;
    ::sigaction(s.signals.numbers[i], &s.previous[i], nullptr);
    s.installed[i] = false;
  }
}

}  // namespace tui
