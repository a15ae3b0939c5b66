// zqv: the terminal client. Builds the real dependencies, runs the command
// line and turns the result into an exit status.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "api/curl_transport.h"
#include "api/transport_settings.h"
#include "cli/console.h"
#include "cli/context.h"
#include "cli/run.h"
#include "core/clock.h"
#include "core/environment.h"
#include "tui/terminal/curses_terminal.h"

namespace {

/// Started with standard input, output or error closed (`>&-`), the next file
/// or socket opened would take its number, and a table or a progress line
/// would be written into config.json or into the HTTP client's sockets. A
/// read-only /dev/null holds each closed number instead: reads end at once,
/// and writes fail as they would have on the closed descriptor.
void holdClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = ::open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) ::close(held);
  }
}

int runMain(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  core::SystemClock clock;
  core::ThreadSleeper sleeper;
  core::ProcessEnvironment env;
  // Cheap to make: the screen is taken only when the interactive view starts.
  tui::CursesTerminal terminal(STDIN_FILENO, STDOUT_FILENO, env.get("TERM"), !env.get("NO_COLOR").empty());
  cli::Context ctx{std::cin,
                   std::cout,
                   std::cerr,
                   clock,
                   sleeper,
                   env,
                   std::make_shared<api::CurlTransport>(api::transportSettingsFrom(env)),
                   isatty(STDOUT_FILENO) == 1,
                   isatty(STDERR_FILENO) == 1,
                   &terminal};

  auto result = cli::run(args, ctx);
  if (!result) {
    // Error texts can carry the service's words: on a terminal they stay one
    // line and drive nothing. An earlier failed progress line does not keep
    // this one from being tried.
    std::cerr.clear();
    std::cerr << cli::lineText(result.error().message, ctx.errIsTerminal) << '\n';
    std::cerr.flush();
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  holdClosedStandardDescriptors();
  // A reader that goes away (stderr piped into `head -n1`, say) must not end
  // the run in the middle of a wait or a clean-up: writes to it fail instead,
  // and the run decides what a failed write means. Child processes start
  // with the default disposition again (core/process.cc).
  ::signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(false);
  try {
    return runMain(argc, argv);
  } catch (const std::bad_alloc&) {
    // The last resort: requests report memory exhaustion as errors, but
    // anything else may run out too. Written without allocating.
    std::cout.flush();
    std::fputs("out of memory\n", stderr);
    return 1;
  }
}
