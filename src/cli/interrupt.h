#pragma once
/// Ctrl-C during a wait: the process ends at once with status 130 and tells
/// the user how to pick the wait up again. Nothing is sent to the service.

#include <csignal>
#include <string>
#include <string_view>

namespace cli {

/// Exit status of a run ended by SIGINT (128 + the signal number).
inline constexpr int kInterruptedStatus = 130;

/// The line written on standard error when a wait is interrupted; `word` is
/// the deployment id as it goes into the command line (shell-quoted, and made
/// safe for a terminal where standard error is one).
std::string interruptNotice(std::string_view word);

/// Installs a SIGINT handler for its lifetime and restores the previous one
/// on destruction. Guards may nest; each restores what it found. When SIGINT
/// is ignored (as the caller may have started us), nothing is installed and
/// it stays ignored.
///
/// A signal handler can reach no object of ours, so the notice is formatted
/// before the handler is installed and kept in a static buffer, rewritten
/// only while SIGINT is blocked and read only by the handler (write(2) and
/// _exit(2), both safe in a handler). Signal handlers are the one reason for
/// process-wide state; the interactive view has its own for the same reason
/// (tui/program.cc, tui/crash_restore.cc).
class InterruptNotice {
 public:
  explicit InterruptNotice(std::string_view word);
  ~InterruptNotice();
  InterruptNotice(const InterruptNotice&) = delete;
  InterruptNotice& operator=(const InterruptNotice&) = delete;

 private:
  struct sigaction previous_ {};
  std::string previousNotice_;
  bool installed_ = false;
};

}  // namespace cli
