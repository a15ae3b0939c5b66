#pragma once
/// Terminal-cell arithmetic on UTF-8 text, and the one place that turns text
/// from the service into something safe to put on a terminal.
///
/// Widths follow grapheme clusters as terminals draw them: a base character
/// with its combining marks, a joiner sequence of emoji, a flag made of two
/// regional indicators or a character with an emoji variation selector each
/// take the cells of one character (two for wide ones), never the sum of
/// their code points.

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

/// One grapheme cluster: where it ends in the text and the cells it takes.
struct Cluster {
  std::size_t end = 0;
  int width = 0;
};

/// The cluster that starts at `pos` in sanitized `text` (pos < text.size()).
Cluster nextCluster(std::string_view text, std::size_t pos);

/// Cells that sanitized `text` takes on the terminal.
int textWidth(std::string_view text);

/// Cuts sanitized `text` to at most `width` cells without splitting a
/// cluster and pads it with spaces to exactly `width` cells.
std::string fitWidth(std::string_view text, int width);

/// Cuts sanitized `text` to at most `width` cells, no padding.
std::string cutWidth(std::string_view text, int width);

/// Pads sanitized `text` on the right with spaces to `width` cells; longer
/// text is returned whole.
std::string padWidth(std::string_view text, int width);

/// Replaces each tab with spaces up to the next multiple of eight cells.
std::string expandTabs(std::string_view text);

/// `text` folded for matching without regard to case (Unicode case folding).
std::string foldCase(std::string_view text);

/// Whether `text`, folded, contains `foldedNeedle` (already folded).
bool containsFolded(std::string_view text, std::string_view foldedNeedle);

/// Decodes one code point at `pos` and advances `pos`. An invalid or cut
/// sequence yields U+FFFD and advances by one byte.
char32_t decodeUtf8(std::string_view text, std::size_t& pos);

}  // namespace tui
