#pragma once
/// Everything of the outside world a command may touch: the three standard
/// streams, the clock and the sleeper, the environment, the HTTP transport
/// and the terminal. main builds the real ones; tests build one over string streams,
/// a fake clock, a map environment and a scripted transport.

#include <iosfwd>
#include <memory>

#include "api/transport.h"
#include "core/clock.h"
#include "core/environment.h"
#include "tui/terminal.h"

namespace cli {

struct Context {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  const core::Clock& clock;
  const core::Sleeper& sleeper;
  const core::Environment& env;
  /// Every client of the run sends through this one transport.
  std::shared_ptr<const api::Transport> transport;
  /// Whether standard output / error are terminals: service-provided text
  /// written there has its control characters neutralised.
  bool outIsTerminal = false;
  bool errIsTerminal = false;
  /// The terminal the interactive view runs on: built by main, untouched
  /// until the view starts. Null where there is none (tests of commands).
  tui::Terminal* terminal = nullptr;
};

}  // namespace cli
