/*
 * Measures, cuts, pads and wraps UTF-8 text in terminal cells, one grapheme cluster at a time.
 * nextCluster finds where a cluster ends and how wide it is, using utf8proc's width and
 * grapheme-break rules. textWidth, cutWidth, wrapPieces and expandTabs step through text with it,
 * and printable ASCII takes a byte-per-cell shortcut. cutMarked and fitCell add a one-cell "…"
 * when text is cut, and fitWidth and padWidth pad with spaces. foldCase and containsFolded support
 * case-insensitive matching.
 */
#include "tui/cells.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>

#include "core/terminal_text.h"
#include "core/unicode.h"

namespace tui {

namespace {

// This is variation selector 16, which asks for a character to be shown as an emoji.
constexpr utf8proc_int32_t kEmojiPresentation = 0xFE0F;

// This is the regional indicator range; a pair of these forms a flag.
bool isRegionalIndicator(utf8proc_int32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }

}  // namespace

std::string oneLine(std::string_view text) { return core::terminalText(text, core::TerminalLayout::oneLine); }

Cluster nextCluster(std::string_view text, std::size_t pos) {
  const auto first = static_cast<unsigned char>(text[pos]);
  // The common case: an ASCII character that no mark follows.
  if (first < 0x80 && (pos + 1 == text.size() || static_cast<unsigned char>(text[pos + 1]) < 0x80)) {
    return {pos + 1, first >= 0x20 && first != 0x7F ? 1 : 0};
  }
  const core::Decoded decoded = core::decodeUTF8(text, pos);
  // An invalid byte moves on by one byte and counts one cell, so a loop over the text always
  // advances.
  if (decoded.length == 0) return {pos + 1, 1};  // not UTF-8: sanitized text never has this
  std::size_t at = pos + decoded.length;
  const auto base = static_cast<utf8proc_int32_t>(decoded.codePoint);

  int width = utf8proc_charwidth(base);
  int regionalIndicators = isRegionalIndicator(base) ? 1 : 0;
  bool emojiPresentation = false;
  // The break state carries over between pairs, which emoji joiner sequences and
  // regional-indicator pairing need.
  utf8proc_int32_t state = 0;
  utf8proc_int32_t previous = base;
  while (at < text.size()) {
    const core::Decoded following = core::decodeUTF8(text, at);
    const auto next = static_cast<utf8proc_int32_t>(following.codePoint);
    // The cluster ends at an invalid byte or where utf8proc reports a grapheme break; width comes
    // from the base character only.
    if (following.length == 0 || utf8proc_grapheme_break_stateful(previous, next, &state)) break;
    if (next == kEmojiPresentation) emojiPresentation = true;
    if (isRegionalIndicator(next)) ++regionalIndicators;
    previous = next;
    at += following.length;
  }
  // A flag, or a character asked to show as an emoji, takes two cells.
  if (regionalIndicators >= 2 || (emojiPresentation && width > 0)) width = 2;
  // Clamping keeps the width from going below zero.
  return {at, std::max(0, width)};
}

namespace {

/// Printable ASCII only: one cell per byte, no clusters to find.
bool plainASCII(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Control bytes and DEL fail the check, as do bytes 0x80 and above, so one byte here is always
    // one cell.
    if (byte < 0x20 || byte >= 0x7F) return false;
  }
  return true;
}

}  // namespace

int textWidth(std::string_view text) {
  if (plainASCII(text)) return static_cast<int>(text.size());
  int width = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const Cluster cluster = nextCluster(text, pos);
    width += cluster.width;
    pos = cluster.end;
  }
  return width;
}

// oneLine may replace characters with longer text such as "<U+XXXX>", so the width is measured
// after that replacement.
int shownWidth(std::string_view raw) {
  if (plainASCII(raw)) return static_cast<int>(raw.size());
  return textWidth(oneLine(raw));
}

std::string cutWidth(std::string_view text, int width) {
  // A negative width gives an empty string.
  if (plainASCII(text)) return std::string(text.substr(0, static_cast<std::size_t>(std::max(0, width))));
  int used = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Cluster cluster = nextCluster(text, pos);
    // The loop stops before any cluster that would go past the limit. For example, "ab世" at width
    // 3 gives "ab", since 2 + 2 > 3.
    if (used + cluster.width > width) break;
    used += cluster.width;
    pos = cluster.end;
  }
  return std::string(text.substr(0, pos));
}

std::string fitWidth(std::string_view text, int width) {
  std::string out = cutWidth(text, width);
  const int used = textWidth(out);
  // Stopping before a wide cluster can leave the cut one cell short, and the padding fills that
  // cell. Text wider than the width is returned cut and never padded below it.
  if (used < width) out.append(static_cast<std::size_t>(width - used), ' ');
  return out;
}

std::string cutMarked(std::string_view text, int width) {
  if (width <= 0) return {};
  if (textWidth(text) <= width) return std::string(text);
  // One cell is kept for the ellipsis. For example, "abcdef" at width 4 gives "abc…".
  return cutWidth(text, width - 1) + "\u2026";
}

std::string fitCell(std::string_view text, int width) {
  std::string out = cutMarked(text, width);
  const int used = textWidth(out);
  if (used < width) out.append(static_cast<std::size_t>(width - used), ' ');
  return out;
}

std::vector<Piece> wrapPieces(std::string_view text, int width, int laterWidth) {
  std::vector<Piece> pieces;
  std::size_t pos = 0;
  bool first = true;
  while (true) {
    // The room is at least 1, so zero or negative widths still take one cluster per row and the
    // loop ends.
    const int room = std::max(1, first ? width : laterWidth);
    int used = 0;
    std::size_t at = pos;
    std::size_t lastSpace = std::string_view::npos;
    while (at < text.size()) {
      const Cluster cluster = nextCluster(text, at);
      if (used + cluster.width > room) break;
      if (text[at] == ' ') lastSpace = at;
      used += cluster.width;
      at = cluster.end;
    }
    // The rest of the text fits, so it becomes the last row; empty text gives the single row {0,
    // 0}.
    if (at >= text.size()) {
      pieces.push_back({pos, text.size()});
      break;
    }
    std::size_t end = at;
    std::size_t next = at;
    if (text[at] == ' ') {
      // The row ends with a whole word.
    } else if (lastSpace != std::string_view::npos && lastSpace > pos) {
      end = lastSpace;
      next = lastSpace;
    } else if (at == pos) {
      // With no space in the row, the cut at `at` splits the word. When even the first cluster is
      // too wide, it is taken whole so the row is not empty. For example, "hello world" at width 7
      // gives {0,5} and {6,11}.
      end = next = nextCluster(text, at).end;  // one character wider than the row
    }
    // Trailing spaces of the row and the spaces at the break go.
    while (end > pos && text[end - 1] == ' ') --end;
    while (next < text.size() && text[next] == ' ') ++next;
    pieces.push_back({pos, end});
    // Spaces at the end of the text after a break add no empty row.
    if (next >= text.size()) break;
    pos = next;
    first = false;
  }
  return pieces;
}

std::string padWidth(std::string_view text, int width) {
  std::string out(text);
  const int used = textWidth(text);
  if (used < width) out.append(static_cast<std::size_t>(width - used), ' ');
  return out;
}

std::string expandTabs(std::string_view text) {
  if (text.find('\t') == std::string_view::npos) return std::string(text);
  std::string out;
  int column = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == '\t') {
      // Tab stops are every 8 cells, counted in cluster widths; for example, "ab\t" at column 2
      // adds 6 spaces.
      const int spaces = 8 - column % 8;
      out.append(static_cast<std::size_t>(spaces), ' ');
      column += spaces;
      ++pos;
      continue;
    }
    const Cluster cluster = nextCluster(text, pos);
    out.append(text.substr(pos, cluster.end - pos));
    column += cluster.width;
    pos = cluster.end;
  }
  return out;
}

std::string foldCase(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii &= static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  // oneLine first makes the text valid UTF-8 for utf8proc. On failure, the sanitized text is
  // returned unfolded.
  const std::string valid = oneLine(text);
  utf8proc_uint8_t* folded = nullptr;
  const utf8proc_ssize_t length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()), static_cast<utf8proc_ssize_t>(valid.size()),
                   &folded, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD));
  if (length < 0) return valid;
  std::string out(reinterpret_cast<const char*>(folded), static_cast<std::size_t>(length));
  // utf8proc_map allocates the result buffer with malloc, so it is released with free after the
  // copy.
  std::free(folded);
  return out;
}

bool containsFolded(std::string_view text, std::string_view foldedNeedle) {
  // An empty needle matches any text.
  if (foldedNeedle.empty()) return true;
  bool ascii = true;
  for (char c : text) ascii &= static_cast<unsigned char>(c) < 0x80;
  if (!ascii) return foldCase(text).find(foldedNeedle) != std::string::npos;
  // ASCII text: compare in place, without a folded copy.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // The needle is compared as given, so an uppercase letter in it never matches ASCII text.
  if (foldedNeedle.size() > text.size()) return false;
  for (std::size_t at = 0; at + foldedNeedle.size() <= text.size(); ++at) {
    std::size_t i = 0;
    while (i < foldedNeedle.size() && lower(text[at + i]) == foldedNeedle[i]) ++i;
    if (i == foldedNeedle.size()) return true;
  }
  return false;
}

}  // namespace tui
