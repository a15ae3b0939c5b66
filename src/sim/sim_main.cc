// zqv-sim: the local stand-in for the zqv service.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <cstdio>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

#include "sim/options.h"
#include "sim/server.h"
#include "zqv_build_version.h"

int main(int argc, char** argv) {
  // Block the stop signals before any thread starts, so that only the waiter
  // below receives them and can stop the server in an orderly way.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  if (argc == 2 && std::string(argv[1]) == "--version") {
    const std::string git = ZQV_GIT_VERSION;
    std::printf("zqv-sim %s%s\n", ZQV_VERSION, git.empty() ? "" : (" (git " + git + ")").c_str());
    return 0;
  }
  auto options = sim::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::fprintf(stderr, "zqv-sim: %s\n%s", options.error().message.c_str(), sim::usage());
    return 2;
  }
  if (options->help) {
    std::fputs(sim::help().c_str(), stdout);
    return 0;
  }
  sim::Simulator simulator(*options);
  auto url = simulator.bind();
  if (!url) {
    std::fprintf(stderr, "zqv-sim: %s\n", url.error().message.c_str());
    return 1;
  }
  std::printf("%s\n", url->c_str());
  std::fflush(stdout);

  std::promise<void> finished;
  std::thread waiter([&simulator, stopSignals, done = finished.get_future()] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    simulator.stop();
    // The server waits for idle keep-alive connections to time out (seconds);
    // a simulator being told to stop has nothing left worth waiting for.
    if (done.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
      std::fflush(stderr);
      std::_Exit(0);
    }
  });
  waiter.detach();

  auto served = simulator.run();
  finished.set_value();
  if (!served) {
    std::fprintf(stderr, "zqv-sim: %s\n", served.error().message.c_str());
    return 1;
  }
  return 0;
}
