#pragma once
/// Runs the interactive view on a terminal until the user quits: one loop
/// that reads keys, signals and the results of background requests, hands
/// each to Update and draws the View when the screen changed.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "api/client.h"
#include "core/error.h"
#include "tui/state.h"
#include "tui/terminal.h"

namespace tui {

struct ProgramOptions {
  /// How often the view reads the service, and moves its clocks on, by itself.
  Intervals intervals;
  /// The service's host, for the list's header line (see serviceHost).
  std::string service;
  /// How long the input must stay quiet before a lone ESC counts as the Escape key.
  std::chrono::milliseconds escapeWait{30};
  /// How long quitting waits for requests still running; the rest finish on
  /// their own and touch nothing of the loop's.
  std::chrono::milliseconds quitGrace{250};
  /// Stops the process for Ctrl-Z and returns once it is continued. Tests
  /// replace it; the default raises SIGTSTP.
  std::function<void()> stopProcess;
};

/// Background requests share ownership of the client, so a request still
/// running when the user quits never outlives it.
core::Status runInteractive(Terminal& terminal, std::shared_ptr<const api::apiClient> client,
                            ProgramOptions options = {});

}  // namespace tui
