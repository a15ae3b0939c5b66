// zqv: the terminal client. Builds the real dependencies, runs the command
// line and turns the result into an exit status.

#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "api/curl_transport.h"
#include "cli/console.h"
#include "cli/context.h"
#include "cli/run.h"
#include "core/clock.h"
#include "core/environment.h"

int main(int argc, char** argv) {
  // A reader that goes away (stderr piped into `head -n1`, say) must not end
  // the run in the middle of a wait or a clean-up: writes to it fail instead,
  // and the run decides what a failed write means. Child processes start
  // with the default disposition again (core/process.cc).
  ::signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(false);

  std::vector<std::string> args(argv + 1, argv + argc);
  core::SystemClock clock;
  core::ThreadSleeper sleeper;
  core::ProcessEnvironment env;
  cli::Context ctx{std::cin,
                   std::cout,
                   std::cerr,
                   clock,
                   sleeper,
                   env,
                   std::make_shared<api::CurlTransport>(),
                   isatty(STDOUT_FILENO) == 1,
                   isatty(STDERR_FILENO) == 1};

  auto result = cli::run(args, ctx);
  if (!result) {
    // Error texts can carry the service's words: on a terminal they stay one
    // line and drive nothing.
    std::cerr << cli::forTerminal(result.error().message, ctx.errIsTerminal, core::TerminalLayout::oneLine) << '\n';
    std::cerr.flush();
    return 1;
  }
  return 0;
}
