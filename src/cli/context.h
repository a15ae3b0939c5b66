#pragma once
/// Everything of the outside world a command may touch: the three standard
/// streams, the clock and the sleeper, the environment, the HTTP transport
/// and the way to open the interactive view. main builds the real ones;
/// tests build one over string streams, a fake clock, a map environment and
/// a scripted transport.

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "api/client.h"
#include "api/transport.h"
#include "cli/output.h"
#include "core/clock.h"
#include "core/environment.h"
#include "core/error.h"

namespace cli {

/// Runs the interactive view over `client` (which sends to `baseURL`) until
/// the user quits. main makes it from the view's library and the real
/// terminal; the command line itself knows nothing of the view.
using ViewOpener =
    std::function<core::Status(std::shared_ptr<const api::apiClient> client, const std::string& baseURL)>;

struct Context {
  std::istream& in;
  /// Standard output and error, each knowing whether it is a terminal
  /// (service text written there has its control characters neutralised).
  Output out;
  Output err;
  const core::Clock& clock;
  const core::Sleeper& sleeper;
  const core::Environment& env;
  /// Every client of the run sends through this one transport.
  std::shared_ptr<const api::Transport> transport;
  /// Opens the interactive view; empty where there is none (tests of commands).
  ViewOpener openView = nullptr;
};

}  // namespace cli
