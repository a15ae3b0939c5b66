#pragma once
/// Text from the service as a terminal may be shown it: nothing in it can
/// move the cursor, change colours, retitle the window, start a new line of
/// its own or turn the rest of the line around.

#include <string>
#include <string_view>

namespace core {

enum class TerminalLayout {
  /// One line or one table cell: line feeds and tabs are shown too.
  oneLine,
  /// Free-flowing text such as a log tail: line feeds and tabs stay.
  multiLine,
};

/// `text` with every C0 control, DEL, C1 control (U+0080..U+009F) and
/// bidirectional override or isolate (U+202A..U+202E, U+2066..U+2069) written
/// as "<U+XXXX>" (upper-case hex, four digits at least); the layout says
/// whether line feeds and tabs are kept. Bytes that are not valid UTF-8
/// become U+FFFD. Everything else is copied as it is.
std::string terminalText(std::string_view text, TerminalLayout layout);

/// "<U+XXXX>" for one code point.
std::string codePointNotation(char32_t codePoint);

}  // namespace core
