#pragma once
/// Everything of the outside world a command may touch: the three standard
/// streams, the clock and the sleeper, the environment, the HTTP transport
/// and the terminal. main builds the real ones; tests build one over string streams,
/// a fake clock, a map environment and a scripted transport.

#include <iosfwd>
#include <memory>

#include "api/transport.h"
#include "cli/output.h"
#include "core/clock.h"
#include "core/environment.h"
#include "tui/terminal.h"

namespace cli {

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
  /// The terminal the interactive view runs on: built by main, untouched
  /// until the view starts. Null where there is none (tests of commands).
  tui::Terminal* terminal = nullptr;
};

}  // namespace cli
