#pragma once
/// Terminal-cell arithmetic on UTF-8 text, and the one place that turns text
/// from the service into something safe to put on a terminal.

#include <cstddef>
#include <string>
#include <string_view>

namespace tui {

/// Replaces every control character with its caret form so that text from the
/// service can never reach the terminal as a control sequence: C0 as ^@..^_
/// (ESC is "^["), DEL as "^?", C1 as "M-^@".."M-^_". Invalid UTF-8 bytes become
/// U+FFFD. The result contains no control characters, so applying it twice
/// changes nothing.
std::string sanitize(std::string_view text);

/// Columns that `codePoint` takes on the terminal (0, 1 or 2).
int codePointWidth(char32_t codePoint);

/// Columns that sanitized `text` takes on the terminal.
int textWidth(std::string_view text);

/// Cuts sanitized `text` to at most `width` columns without splitting a
/// character and pads it with spaces to exactly `width` columns.
std::string fitWidth(std::string_view text, int width);

/// Cuts sanitized `text` to at most `width` columns, no padding.
std::string cutWidth(std::string_view text, int width);

/// Pads `text` on the right with spaces to `count` code points; longer text is
/// returned whole.
std::string padCodePoints(std::string_view text, std::size_t count);

/// Replaces each tab with spaces up to the next multiple of eight columns.
std::string expandTabs(std::string_view text);

/// Decodes one code point at `pos` and advances `pos`. An invalid or cut
/// sequence yields U+FFFD and advances by one byte.
char32_t decodeUtf8(std::string_view text, std::size_t& pos);

}  // namespace tui
