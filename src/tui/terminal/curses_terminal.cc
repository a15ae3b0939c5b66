#include "tui/terminal/curses_terminal.h"

#include <curses.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "tui/cells.h"
#include "tui/terminal/crash_restore.h"

namespace tui {

namespace {

constexpr std::string_view kPasteOn = "\x1b[?2004h";
constexpr std::string_view kPasteOff = "\x1b[?2004l";

// Older ncurses (5.7 in macOS 13 and before) declares these taking char*.

/// A string capability, or empty when the terminal lacks it.
std::string capability(const char* name) {
  const char* value = tigetstr(const_cast<char*>(name));
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
  return value;
}

int number(const char* name) { return tigetnum(const_cast<char*>(name)); }

bool flag(const char* name) { return tigetflag(const_cast<char*>(name)) > 0; }

/// A capability with its parameters filled in. ncurses before 5.9 has no
/// tiparm; its tparm takes nine parameters.
std::string withParameters(const std::string& capability, int first, int second = 0) {
  if (capability.empty()) return {};
#if defined(ZQV_HAVE_TIPARM)
  const char* out = tiparm(capability.c_str(), first, second);
#else
  const char* out = tparm(const_cast<char*>(capability.c_str()), first, second, 0, 0, 0, 0, 0, 0, 0);
#endif
  return out != nullptr ? out : "";
}

// tputs hands its output to a plain function one byte at a time: while it
// runs on a thread, that thread's bytes go to this buffer.
thread_local std::string* tputsTarget = nullptr;

extern "C" int appendTputsByte(int byte) {
  if (tputsTarget != nullptr) tputsTarget->push_back(static_cast<char>(byte));
  return byte;
}

/// The bytes that send `capability`, its padding honoured as the terminal
/// asks (never the "$<5>" text itself).
std::string padded(const std::string& capability) {
  if (capability.empty()) return {};
  std::string out;
  tputsTarget = &out;
  tputs(capability.c_str(), 1, appendTputsByte);
  tputsTarget = nullptr;
  return out;
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the terminal is gone; nothing more to show
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

struct CursesTerminal::Impl {
  int in = -1;
  int out = -1;
  std::string term;
  bool noColour = false;

  bool started = false;
  bool suspended = false;
  TERMINAL* description = nullptr;
  termios saved{};
  termios raw{};
  ColourMode mode = ColourMode::Mono;

  // Capabilities, read once at start; the plain ones already padded.
  std::string cup, setaf, setab;
  std::string el, clear, sgr0, bold, dim, rev, smul, smcup, rmcup, civis, cnorm;
  bool lastCellScrolls = false;  // writing the bottom-right cell would scroll

  // What the terminal shows: the bytes of each line as last sent.
  std::vector<std::string> shown;
  bool invalid = true;

  std::string enterBytes() const { return smcup + civis + std::string(kPasteOn) + clear; }
  std::string leaveBytes() const { return sgr0 + std::string(kPasteOff) + cnorm + rmcup; }

  /// Saves the terminal's modes and switches to raw input: every key as
  /// its bytes, Control-C and Control-Z included, nothing echoed.
  bool takeModes() {
    if (::tcgetattr(in, &saved) != 0) return false;
    raw = saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return ::tcsetattr(in, TCSANOW, &raw) == 0;
  }

  std::string moveTo(int row, int column) const { return padded(withParameters(cup, row, column)); }

  std::string attributes(const Style& style) const {
    const Attributes a = resolve(style, mode);
    std::string bytes = sgr0;
    if (a.bold) bytes += bold;
    if (a.dim) bytes += dim;
    if (a.underline) bytes += smul;
    if (a.reverse) bytes += rev;
    if (a.foreground >= 0) bytes += padded(withParameters(setaf, a.foreground));
    if (a.background >= 0) bytes += padded(withParameters(setab, a.background));
    return bytes;
  }

  /// The bytes that paint line `row`, cut to `cellsWide` cells.
  std::string paintLine(const Line& line, int row, int cellsWide) const {
    std::string bytes = moveTo(row, 0) + sgr0 + el;
    int x = 0;
    for (const Span& span : line.spans) {
      if (x >= cellsWide) break;
      bytes += attributes(span.style);
      const std::string_view text = span.text;
      for (std::size_t pos = 0; pos < text.size();) {
        const Cluster cluster = nextCluster(text, pos);
        if (x + cluster.width > cellsWide) break;
        const std::string_view piece = text.substr(pos, cluster.end - pos);
        const auto first = static_cast<unsigned char>(piece[0]);
        if (piece.size() == 1 && (first < 0x20 || first == 0x7F)) {
          bytes += '?';  // spans are made safe on the way in; this keeps a stray control off the screen all the same
        } else {
          bytes += piece;
        }
        x += cluster.width;
        // Terminals differ on the width of anything beyond ASCII: put the
        // cursor where the next character belongs.
        if (first >= 0x80 && x < cellsWide) bytes += moveTo(row, x);
        pos = cluster.end;
      }
    }
    bytes += sgr0;
    return bytes;
  }
};

CursesTerminal::CursesTerminal(int inFd, int outFd, std::string term, bool noColour)
    : impl_(std::make_unique<Impl>()) {
  impl_->in = inFd;
  impl_->out = outFd;
  impl_->term = std::move(term);
  impl_->noColour = noColour;
}

CursesTerminal::~CursesTerminal() {
  restore();
  if (impl_->description != nullptr) del_curterm(impl_->description);
}

int CursesTerminal::inputFd() const { return impl_->in; }

core::Status CursesTerminal::start() {
  Impl& t = *impl_;
  if (t.started) return core::ok();
  if (!::isatty(t.in) || !::isatty(t.out)) {
    return core::fail("the interactive view needs a terminal on standard input and output; use `zqv deployments`");
  }
  if (t.term.empty()) {
    return core::fail("TERM is not set, so the terminal's type is unknown; set TERM or use `zqv deployments`");
  }
  int status = 0;
  if (setupterm(const_cast<char*>(t.term.c_str()), t.out, &status) != OK) {
    if (status != 0) return core::fail("no terminfo database found for TERM \"" + t.term + "\"; use `zqv deployments`");
    // A type newer than this system's terminfo: one that draws alike.
    const std::string close = closeTerminalType(t.term);
    status = 0;
    if (close.empty() || setupterm(const_cast<char*>(close.c_str()), t.out, &status) != OK) {
      return core::fail("unknown terminal type \"" + t.term +
                        "\" (TERM): no terminfo description is installed for it; set TERM to a known type or use "
                        "`zqv deployments`");
    }
    // Said before the view takes the screen, so that it is still there after.
    writeAll(t.out, "zqv: TERM=" + oneLine(t.term) + " is not in this system's terminfo; drawing as " + close + "\n");
  }
  t.description = cur_term;
  t.cup = capability("cup");
  if (t.cup.empty() || flag("hc")) {
    return core::fail("this terminal (TERM=" + t.term + ") cannot place the cursor; use `zqv deployments` for a plain list");
  }
  t.setaf = capability("setaf");
  t.setab = capability("setab");
  t.el = padded(capability("el"));
  t.clear = padded(capability("clear"));
  t.sgr0 = padded(capability("sgr0"));
  t.bold = padded(capability("bold"));
  t.dim = padded(capability("dim"));
  t.rev = padded(capability("rev"));
  t.smul = padded(capability("smul"));
  t.smcup = padded(capability("smcup"));
  t.rmcup = padded(capability("rmcup"));
  t.civis = padded(capability("civis"));
  t.cnorm = padded(capability("cnorm"));
  t.lastCellScrolls = flag("am") && !flag("xenl");
  const int colours = number("colors");
  if (!t.noColour && !t.setaf.empty() && colours >= 8) {
    t.mode = colours >= 256 ? ColourMode::Full256 : colours >= 16 ? ColourMode::Basic16 : ColourMode::Basic8;
  }

  if (!t.takeModes()) return core::fail("cannot put the terminal into raw mode");
  armCrashRestore(t.out, t.saved, t.leaveBytes());
  t.started = true;
  writeAll(t.out, t.enterBytes());
  t.shown.clear();
  t.invalid = true;
  return core::ok();
}

TerminalSize CursesTerminal::size() {
  struct winsize ws {};
  if (::ioctl(impl_->out, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) return {ws.ws_col, ws.ws_row};
  const int cellsWide = impl_->description != nullptr ? number("cols") : -1;
  const int rowsHigh = impl_->description != nullptr ? number("lines") : -1;
  return {cellsWide > 0 ? cellsWide : 80, rowsHigh > 0 ? rowsHigh : 24};
}

void CursesTerminal::draw(const Text& screen) {
  Impl& t = *impl_;
  if (!t.started || t.suspended) return;
  const TerminalSize now = size();
  const auto rows = static_cast<std::size_t>(now.height);
  std::string bytes;
  if (t.invalid || t.shown.size() != rows) {
    bytes += t.sgr0 + t.clear;
    t.shown.assign(rows, std::string());
    t.invalid = false;
  }
  for (std::size_t row = 0; row < rows; ++row) {
    const Line empty;
    const Line& line = row < screen.size() ? screen[row] : empty;
    const bool bottom = row + 1 == rows;
    const int cellsWide = bottom && t.lastCellScrolls ? now.width - 1 : now.width;
    std::string painted = t.paintLine(line, static_cast<int>(row), cellsWide);
    if (painted == t.shown[row]) continue;
    bytes += painted;
    t.shown[row] = std::move(painted);
  }
  // A terminal that cannot hide the cursor (vt100) shows it where the last
  // line painted ended: it waits in the bottom left corner instead, on the
  // blank line under the screen's content.
  if (!bytes.empty() && t.civis.empty() && rows > 0) bytes += t.moveTo(static_cast<int>(rows) - 1, 0);
  if (!bytes.empty()) writeAll(t.out, bytes);
}

void CursesTerminal::invalidate() { impl_->invalid = true; }

void CursesTerminal::suspend() {
  Impl& t = *impl_;
  if (!t.started || t.suspended) return;
  t.suspended = true;
  writeAll(t.out, t.leaveBytes());
  ::tcsetattr(t.in, TCSANOW, &t.saved);
  disarmCrashRestore();
}

void CursesTerminal::resume() {
  Impl& t = *impl_;
  if (!t.started) return;
  // The shell may have changed the modes meanwhile: what it left is what
  // the terminal goes back to at the end.
  if (t.suspended) t.takeModes();
  else ::tcsetattr(t.in, TCSANOW, &t.raw);
  t.suspended = false;
  armCrashRestore(t.out, t.saved, t.leaveBytes());
  writeAll(t.out, t.enterBytes());
  t.invalid = true;
}

void CursesTerminal::restore() {
  Impl& t = *impl_;
  if (!t.started) return;
  t.started = false;
  if (!t.suspended) {
    writeAll(t.out, t.leaveBytes());
    ::tcsetattr(t.in, TCSANOW, &t.saved);
  }
  t.suspended = false;
  disarmCrashRestore();
}

}  // namespace tui
