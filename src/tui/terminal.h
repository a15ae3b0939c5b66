#pragma once
/// What the program loop needs of a terminal: its size and a way to show a
/// screen. The real one is CursesTerminal.

#include "tui/styles.h"

namespace tui {

struct TerminalSize {
  int width = 0;
  int height = 0;
};

struct Terminal {
  virtual ~Terminal() = default;
  virtual TerminalSize size() const = 0;
  /// Picks up a new window size after SIGWINCH.
  virtual void resize() = 0;
  /// Replaces what the terminal shows; lines and spans beyond the edges are cut.
  virtual void draw(const Text& screen) = 0;
};

}  // namespace tui
