#pragma once
/// Terminal-cell arithmetic on UTF-8 text. Text from the service reaches the
/// screen through core::terminalText first (see styles.h), so the functions
/// here meet valid UTF-8 without control characters.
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

/// Text from the service made safe to show on one line: controls, C1 and
/// bidirectional overrides as "<U+XXXX>", invalid bytes as U+FFFD.
std::string oneLine(std::string_view text);

/// One grapheme cluster: where it ends in the text and the cells it takes.
struct Cluster {
  std::size_t end = 0;
  int width = 0;
};

/// The cluster that starts at `pos` in shown `text` (pos < text.size()).
Cluster nextCluster(std::string_view text, std::size_t pos);

/// Cells that shown `text` takes on the terminal.
int textWidth(std::string_view text);

/// Cuts shown `text` to at most `width` cells without splitting a
/// cluster and pads it with spaces to exactly `width` cells.
std::string fitWidth(std::string_view text, int width);

/// Cuts shown `text` to at most `width` cells, no padding.
std::string cutWidth(std::string_view text, int width);

/// Pads shown `text` on the right with spaces to `width` cells; longer
/// text is returned whole.
std::string padWidth(std::string_view text, int width);

/// Replaces each tab with spaces up to the next multiple of eight cells.
std::string expandTabs(std::string_view text);

/// `text` folded for matching without regard to case (Unicode case folding).
std::string foldCase(std::string_view text);

/// Whether `text`, folded, contains `foldedNeedle` (already folded).
bool containsFolded(std::string_view text, std::string_view foldedNeedle);

}  // namespace tui
