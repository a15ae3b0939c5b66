#pragma once
/// Gives the terminal back when the process dies of a signal that would
/// otherwise leave it raw, on the alternate screen, with the cursor hidden:
/// every signal whose default action ends the process (a crash, an abort,
/// SIGQUIT, SIGUSR1, SIGALRM, a CPU limit, a real-time signal...), except
/// SIGINT, SIGTERM and SIGHUP, which the view's loop ends on itself.

#include <termios.h>

#include <string_view>

namespace tui {

/// While armed, those signals first write `bytes` to `fd` and put back the
/// terminal modes `modes`, then take their course: the handler that was
/// there before runs, or the default action (a core dump). A signal ignored
/// when arming stays ignored. Everything the handler needs is copied here
/// beforehand, so it calls nothing but write, tcsetattr and sigaction.
/// One terminal at a time; `bytes` longer than 256 bytes are cut.
void armCrashRestore(int fd, const termios& modes, std::string_view bytes);

/// Puts back the handlers that were there before arming.
void disarmCrashRestore();

}  // namespace tui
