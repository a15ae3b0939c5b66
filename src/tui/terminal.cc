/*
 * Picks a fallback terminfo name by TERM prefix: empty when TERM already names it or matches no
 * known family.
 */
#include "tui/terminal.h"

namespace tui {

std::string closeTerminalType(std::string_view term) {
  if (term.starts_with("tmux") || term.starts_with("screen")) return term == "screen-256color" ? "" : "screen-256color";
  if (term.starts_with("xterm")) return term == "xterm-256color" ? "" : "xterm-256color";
  return {};
}

}  // namespace tui
