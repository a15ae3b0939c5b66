/*
 * Drives an ncurses screen as the program's Terminal. open requires both standard streams to be
 * terminals, starts a screen with newterm and switches to raw, unechoed input with a hidden
 * cursor. It then picks a colour mode from the colour count unless colours are off. draw clears
 * the screen, keeps the bottom rows of a taller Text, and writes each span after Impl::apply has
 * turned its Style into attributes and a colour pair. restore is guarded by the active flag, so an
 * explicit call and the destructor leave curses only once; the destructor then frees the screen.
 */
#include "tui/curses_terminal.h"

#include <curses.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <utility>

#include "tui/cells.h"

namespace tui {

struct CursesTerminal::Impl {
  SCREEN* screen = nullptr;
  ColourMode mode = ColourMode::Mono;
  // Maps each (foreground, background) combination to the pair number given it; numbers count up
  // from 1 in order of first use, since pair 0 is the terminal's default colours.
  std::map<std::pair<int, int>, short> pairs;
  bool active = false;

  /// A palette index as this terminal can show it, with any attribute that
  /// stands in for brightness.
  std::pair<int, attr_t> colour(int index) const {
    // With 256 colours every index passes through, with 16 those below 16 do; otherwise index 8
    // becomes the dimmed default, 9–15 drop by 8 (12 becomes 4), 0–7 stay, and anything higher
    // falls back to the default colour (-1).
    if (mode == ColourMode::Full256 || (mode == ColourMode::Basic16 && index < 16)) return {index, A_NORMAL};
    if (index == 8) return {-1, A_DIM};  // grey: the default colour, dimmed
    if (index >= 8 && index < 16) return {index - 8, A_NORMAL};
    if (index < 8) return {index, A_NORMAL};
    return {-1, A_NORMAL};
  }

  short pairFor(int fg, int bg) {
    // -1 stands for the terminal's default colour, which use_default_colors makes usable; both
    // defaults need no pair of their own.
    if (fg < 0 && bg < 0) return 0;
    const auto key = std::make_pair(fg, bg);
    if (auto it = pairs.find(key); it != pairs.end()) return it->second;
    const int next = static_cast<int>(pairs.size()) + 1;
    // When the pair table is full the span falls back to pair 0, the default colours, and nothing
    // is recorded.
    if (next >= COLOR_PAIRS || next > 32767) return 0;
    init_pair(static_cast<short>(next), static_cast<short>(fg), static_cast<short>(bg));
    pairs.emplace(key, static_cast<short>(next));
    return static_cast<short>(next);
  }

  void apply(const Style& style) {
    attr_t attrs = style.bold ? A_BOLD : A_NORMAL;
    short pair = 0;
    // Without colours only two styles survive: any background as reverse video, foreground 8 as
    // dim; other colours are dropped.
    if (mode == ColourMode::Mono) {
      if (style.background) attrs |= A_REVERSE;  // the selected row
      if (style.foreground == 8) attrs |= A_DIM;
    } else {
      int fg = -1, bg = -1;
      if (style.foreground) {
        auto [c, extra] = colour(*style.foreground);
        fg = c;
        attrs |= extra;
      }
      if (style.background) bg = colour(*style.background).first;
      pair = pairFor(fg, bg);
    }
    // Attributes and pair are set together, replacing whatever the previous span set.
    attr_set(attrs, pair, nullptr);
  }
};

CursesTerminal::CursesTerminal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

core::Result<std::unique_ptr<CursesTerminal>> CursesTerminal::open(bool noColour) {
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
    return core::fail("the interactive view needs a terminal on standard input and output");
  }
  auto impl = std::make_unique<Impl>();
  // newterm, unlike initscr, reports a failure instead of ending the process.
  impl->screen = newterm(nullptr, stdout, stdin);
  if (impl->screen == nullptr) return core::fail("cannot open the terminal (is TERM set?)");
  set_term(impl->screen);
  impl->active = true;
  // raw hands every key byte, ctrl+c included, to the program's own reader instead of raising
  // signals.
  raw();
  noecho();
  nonl();
  curs_set(0);
  // Colours come on only when not switched off and start_color succeeds; otherwise the mode stays
  // Mono.
  if (!noColour && has_colors() && start_color() == OK) {
    use_default_colors();
    // For example 8 colours give Basic8, 88 give Basic16, 256 give Full256.
    impl->mode = COLORS >= 256 ? ColourMode::Full256 : COLORS >= 16 ? ColourMode::Basic16 : ColourMode::Basic8;
  }
  return std::unique_ptr<CursesTerminal>(new CursesTerminal(std::move(impl)));
}

CursesTerminal::~CursesTerminal() {
  restore();
  if (impl_->screen != nullptr) delscreen(impl_->screen);
}

void CursesTerminal::restore() {
  // Clearing the flag first makes a second call a no-op; draw also checks it, so nothing is drawn
  // afterwards.
  if (!impl_->active) return;
  impl_->active = false;
  curs_set(1);
  endwin();
  std::fflush(stdout);
}

TerminalSize CursesTerminal::size() const {
  int rows = 0, cols = 0;
  getmaxyx(stdscr, rows, cols);
  return {cols, rows};
}

void CursesTerminal::resize() {
  struct winsize ws {};
  // The size comes from the kernel; if the query fails or reports a zero dimension, curses keeps
  // its old size.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    resizeterm(ws.ws_row, ws.ws_col);
  }
}

void CursesTerminal::draw(const Text& screen) {
  if (!impl_->active) return;
  erase();
  int rows = 0, cols = 0;
  getmaxyx(stdscr, rows, cols);
  // A screen taller than the terminal loses its top lines, so that the
  // prompts and errors at the bottom stay in sight.
  const std::size_t skip = screen.size() > static_cast<std::size_t>(rows) ? screen.size() - static_cast<std::size_t>(rows) : 0;
  for (int y = 0; y < rows && skip + static_cast<std::size_t>(y) < screen.size(); ++y) {
    int x = 0;
    for (const Span& span : screen[skip + static_cast<std::size_t>(y)].spans) {
      if (x >= cols) break;
      // Spans are sanitized already; this keeps a stray one from the screen
      // all the same.
      const std::string text = cutWidth(sanitize(span.text), cols - x);
      if (text.empty()) continue;
      impl_->apply(span.style);
      mvaddstr(y, x, text.c_str());
      // x advances by display cells, not bytes, so wide characters push the next span far enough.
      x += textWidth(text);
    }
    // Each row ends with attributes reset, so a style never spills into the next row.
    attr_set(A_NORMAL, 0, nullptr);
  }
  refresh();
}

}  // namespace tui
