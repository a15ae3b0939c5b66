#pragma once
/// The real terminal, described by terminfo (ncurses' low-level part): the
/// alternate screen, raw input on the kernel's terminal driver, bracketed
/// paste, and a screen painter of our own that sends only the lines that
/// changed. Every terminfo string goes out through tputs, so the padding
/// that slow terminals (vt100) ask for is honoured, never printed. Cell widths are ours (grapheme clusters), not the C library's,
/// and the cursor is placed again after every character whose width
/// terminals disagree on, so a terminal that draws an emoji narrower or
/// wider than we count still keeps the columns after it in place.

#include <memory>
#include <string>

#include "core/error.h"
#include "tui/terminal.h"

namespace tui {

class CursesTerminal final : public Terminal {
 public:
  /// Cheap: nothing is read or changed until start(). `term` is the value of
  /// TERM; `noColour` switches colours off (the NO_COLOR convention). A TERM
  /// that terminfo lacks is drawn as a close type (see closeTerminalType),
  /// with a one-line note on the terminal before the view takes it.
  CursesTerminal(int inFd, int outFd, std::string term, bool noColour);
  ~CursesTerminal() override;
  CursesTerminal(const CursesTerminal&) = delete;
  CursesTerminal& operator=(const CursesTerminal&) = delete;

  core::Status start() override;
  int inputFd() const override;
  TerminalSize size() override;
  void draw(const Text& screen) override;
  void invalidate() override;
  void suspend() override;
  void resume() override;
  void restore() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tui
