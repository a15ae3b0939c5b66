#pragma once
/// Ctrl-C (and SIGTERM, SIGHUP) while a managed core is in play: the process
/// ends at once with status 128 + the signal number and a last line that
/// tells the user how to find the core again. Nothing is sent to the service.

#include <csignal>
#include <string>
#include <string_view>

namespace cli {

/// Exit status of a run ended by SIGINT (128 + the signal number); SIGTERM
/// ends it with 143 and SIGHUP with 129.
inline constexpr int kInterruptedStatus = 130;

/// The notice of an interrupted wait: "interrupted; continue with `zqv
/// operations wait <word>`" on a line of its own; `word` is the deployment id
/// as it goes into the command line (shell-quoted, and made safe for a
/// terminal where standard error is one).
std::string interruptNotice(std::string_view word);

/// The notice of an interrupted deploy once the create has been sent:
/// `word` as above, or, before the service answered, the requested name.
std::string deploymentNotice(std::string_view word);
std::string createNotice(std::string_view quotedName);
/// "interrupted; <what>" as a line of its own, cut to what the handler can hold.
std::string interruptedNotice(std::string_view what);

/// Installs handlers for SIGINT, SIGTERM and SIGHUP for its lifetime that
/// write `notice` on standard error and end the process; the previous
/// handlers come back on destruction. Guards may nest; each restores what it
/// found. A signal that is ignored (as the caller may have started us, e.g.
/// nohup for SIGHUP) stays ignored.
///
/// A signal handler can reach no object of ours, so the notice is kept in a
/// static buffer, rewritten only while the three signals are blocked and read
/// only by the handler (write(2) and _exit(2), both safe in a handler).
/// Signal handlers are the one reason for process-wide state; the interactive
/// view has its own for the same reason (tui/program.cc, tui/crash_restore.cc).
class InterruptNotice {
 public:
  explicit InterruptNotice(std::string_view notice);
  ~InterruptNotice();
  InterruptNotice(const InterruptNotice&) = delete;
  InterruptNotice& operator=(const InterruptNotice&) = delete;

  /// Replaces the notice, as the run learns more (the id once the create is
  /// answered, what a clean-up did).
  void update(std::string_view notice);

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction previous_[3] {};
  bool installed_[3] = {false, false, false};
  std::string previousNotice_;
};

}  // namespace cli
