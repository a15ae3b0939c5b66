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
#include <vector>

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

/// Cells that text from the service takes once shown (through oneLine).
int shownWidth(std::string_view raw);

/// Cuts shown `text` to at most `width` cells without splitting a
/// cluster and pads it with spaces to exactly `width` cells.
std::string fitWidth(std::string_view text, int width);

/// Cuts shown `text` to at most `width` cells, no padding.
std::string cutWidth(std::string_view text, int width);

/// Fits shown `text` into a cell of exactly `width` cells: padded when
/// shorter; when longer, cut so that it ends in "…".
std::string fitCell(std::string_view text, int width);

/// Shown `text` cut to `width` cells; a cut line ends in "…".
std::string cutMarked(std::string_view text, int width);

/// One row of wrapped text: the bytes [begin, end) of the text.
struct Piece {
  std::size_t begin = 0;
  std::size_t end = 0;
  friend bool operator==(const Piece&, const Piece&) = default;
};

/// Breaks shown `text` into rows: the first of at most `width` cells, the
/// others of at most `laterWidth`. A row breaks at the last space that fits
/// (the spaces at the break are dropped), else inside a word, never inside
/// a character. Empty text is one empty row.
std::vector<Piece> wrapPieces(std::string_view text, int width, int laterWidth);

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
