#pragma once
/// What the program loop needs of a terminal. The real one is CursesTerminal;
/// tests drive the loop with a fake that records what is drawn.

#include <string>
#include <string_view>

#include "core/error.h"
#include "tui/styles.h"

namespace tui {

/// A terminal type that terminfo is sure to have and that draws like
/// `term`, for a TERM that this system's terminfo lacks (newer types on an
/// older system): tmux and screen types as "screen-256color", xterm types as
/// "xterm-256color". Empty when there is none.
std::string closeTerminalType(std::string_view term);

struct TerminalSize {
  int width = 0;
  int height = 0;
};

struct Terminal {
  virtual ~Terminal() = default;
  /// Takes the terminal over: the alternate screen, raw input, bracketed
  /// paste. Fails with a one-line reason when this terminal cannot show the
  /// view; nothing is changed then.
  virtual core::Status start() = 0;
  /// The descriptor the loop polls and reads for input bytes.
  virtual int inputFd() const = 0;
  /// The size now, in cells (read again after every SIGWINCH).
  virtual TerminalSize size() = 0;
  /// Shows `screen`; only what differs from the last drawing is sent.
  virtual void draw(const Text& screen) = 0;
  /// The next draw paints every cell (Ctrl-L, or after the terminal was
  /// used by someone else).
  virtual void invalidate() = 0;
  /// Gives the terminal back as it was found, for a while (Ctrl-Z).
  virtual void suspend() = 0;
  /// Takes it again after a suspend; the next draw paints every cell.
  virtual void resume() = 0;
  /// Gives the terminal back for good; safe to call more than once.
  virtual void restore() = 0;
};

}  // namespace tui
