#pragma once
/// Helpers every command shares: confirm, printJSON, firstNonEmpty, and service
/// text made safe for the terminal it is written to.

#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

#include "cli/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/terminal_text.h"
#include "core/text.h"

namespace cli {

using core::firstNonEmpty;

/// Asks "<question> Type yes to continue: " on ctx.out and reads one line of
/// ctx.in; true only for "yes" (trimmed, any letter case).
bool confirm(Context& ctx, std::string_view question);

/// Writes `value` as indented JSON and a line feed; fails when the stream
/// does, or when a value read while it is written fails to read.
template <class T>
core::Status printJSON(std::ostream& out, const T& value) {
  {
    core::json::Writer w(out, core::json::Style::indented);
    if constexpr (std::is_void_v<decltype(write(w, value))>) {
      write(w, value);
    } else {
      ZQV_TRY(write(w, value));
    }
    if (!w.finish()) return core::fail("write error: standard output");
  }
  out << '\n';
  out.flush();
  if (!out) return core::fail("write error: standard output");
  return core::ok();
}

/// Service text as it is written to a stream: unchanged for pipes and files,
/// made harmless for a terminal (core::terminalText with `layout`).
inline std::string forTerminal(std::string_view text, bool isTerminal, core::TerminalLayout layout) {
  return isTerminal ? core::terminalText(text, layout) : std::string(text);
}

/// One line or table cell of service text: on a terminal its control
/// characters, line feeds and tabs included, are shown instead of acted on,
/// so it can neither break a table nor forge a line or a colour.
inline std::string lineText(std::string_view text, bool isTerminal) {
  return forTerminal(text, isTerminal, core::TerminalLayout::oneLine);
}

}  // namespace cli
