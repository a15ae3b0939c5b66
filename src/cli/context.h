#pragma once
/// What a command handler may touch besides the client: the three standard
/// streams, the clock and the sleeper. main builds the real one; tests build
/// one over string streams and a fake clock.

#include <iosfwd>

#include "core/clock.h"

namespace cli {

struct Context {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  const core::Clock& clock;
  const core::Sleeper& sleeper;
  /// Whether standard output / error are terminals: service-provided text
  /// written there has its control characters neutralised.
  bool outIsTerminal = false;
  bool errIsTerminal = false;
};

}  // namespace cli
