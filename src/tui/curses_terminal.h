#pragma once
/// The terminal through ncursesw: the alternate screen, raw input mode and
/// colours mapped to what the terminal supports. Key input is read by the
/// program loop itself; ncurses only draws.

#include <memory>

#include "core/error.h"
#include "tui/terminal.h"

namespace tui {

/// How colours are shown.
enum class ColourMode { Mono, Basic8, Basic16, Full256 };

class CursesTerminal final : public Terminal {
 public:
  /// Enters the alternate screen in raw mode on standard input and output.
  /// `noColour` switches colours off (the NO_COLOR convention).
  static core::Result<std::unique_ptr<CursesTerminal>> open(bool noColour);
  ~CursesTerminal() override;
  CursesTerminal(const CursesTerminal&) = delete;
  CursesTerminal& operator=(const CursesTerminal&) = delete;

  TerminalSize size() const override;
  void resize() override;
  void draw(const Text& screen) override;
  /// Leaves the alternate screen and restores the terminal's modes; safe to
  /// call more than once.
  void restore();

 private:
  struct Impl;
  explicit CursesTerminal(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tui
