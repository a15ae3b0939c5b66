#pragma once
/// The HTTP side of the simulator: routing on the raw request target, the
/// request log and injected faults for tests, and the listening socket.

#include <memory>
#include <string>

#include "core/error.h"
#include "sim/options.h"

namespace sim {

class Simulator {
 public:
  explicit Simulator(Options options);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  /// Binds the listening socket and returns the base URL "http://ADDR:PORT".
  core::Result<std::string> bind();
  /// Serves until stop() is called. Fails when serving could not start.
  core::Status run();
  /// Ends run(); safe to call from another thread.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
