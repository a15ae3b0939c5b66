// zqv: the terminal client. Builds the real dependencies, runs the command
// line and turns the result into an exit status.

#include <unistd.h>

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

namespace {

int runMain(int argc, char** argv) {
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
                   std::make_shared<api::CurlTransport>(api::transportSettingsFrom(env)),
                   isatty(STDOUT_FILENO) == 1,
                   isatty(STDERR_FILENO) == 1};

  auto result = cli::run(args, ctx);
  std::cout.flush();
  if (!result) {
    // Error texts can carry the service's words: never raw control characters on a terminal.
    std::cerr << cli::forTerminal(result.error().message, ctx.errIsTerminal) << '\n';
    std::cerr.flush();
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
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
