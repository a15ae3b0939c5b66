/*
 * Shows a scrolling window over styled lines, either wrapped to the width or scrolled sideways.
 * layOut splits each line into rows, byte ranges of its plain text with continuation rows marked,
 * and the vertical offset counts these rows rather than lines. Changes to width, wrap or content
 * run layOut again and then re-clamp yOffset_ through scrollTo, or jump to the last page while
 * follow_ is set. view turns the rows from yOffset_ into lines through rowLine and pads with empty
 * lines below the end.
 */
#include "tui/widgets/viewport.h"

#include <algorithm>

#include "tui/cells.h"

namespace tui {

namespace {

/// The part [begin, end) in bytes of a line's plain text, with its styles.
Line bytesOf(const Line& line, std::size_t begin, std::size_t end) {
  // `at` is the byte where the current span starts; each span keeps its overlap with [begin, end).
  // Example: spans "ab" and "cde" with [1, 4) give "b" and "cd".
  Line out;
  std::size_t at = 0;
  for (const Span& span : line.spans) {
    const std::size_t spanEnd = at + span.text.size();
    const std::size_t from = std::max(begin, at);
    const std::size_t to = std::min(end, spanEnd);
    if (from < to) out.spans.push_back(Span::safe(span.text.substr(from - at, to - from), span.style));
    at = spanEnd;
    if (at >= end) break;
  }
  return out;
}

/// The cells [from, from + width) of a line; a line that goes on past the
/// right edge ends in "…".
Line cellsOf(const Line& line, int from, int width) {
  Line out;
  if (width <= 0) return out;
  const int total = line.width();
  // When the line goes on past the edge, one cell is kept for the "…": a line of 20 cells in a
  // width of 8 from 0 shows 7 cells and the ellipsis.
  const bool more = total > from + width;
  const int room = more ? width - 1 : width;
  int x = 0;
  int used = 0;
  for (const Span& span : line.spans) {
    std::string piece;
    for (std::size_t pos = 0; pos < span.text.size() && used < room;) {
      const Cluster cluster = nextCluster(span.text, pos);
      if (x >= from) {
        // A cluster that does not fit in what is left ends this span's piece.
        if (used + cluster.width > room) break;
        piece.append(span.text, pos, cluster.end - pos);
        used += cluster.width;
      } else if (x + cluster.width > from) {
        // A wide character cut by the left edge: its cells in view as spaces.
        const int shown = std::min(x + cluster.width - from, room - used);
        piece.append(static_cast<std::size_t>(shown), ' ');
        used += shown;
      }
      x += cluster.width;
      pos = cluster.end;
    }
    if (!piece.empty()) out.spans.push_back(Span::safe(std::move(piece), span.style));
    if (used >= room) break;
  }
  if (more) {
    // The ellipsis takes the style of the last span shown, or the plain style if none.
    const Style style = out.spans.empty() ? Style{} : out.spans.back().style;
    out.spans.push_back(Span::safe("\u2026", style));
  }
  return out;
}

}  // namespace

void Viewport::setWidth(int width) {
  if (width == width_) return;
  width_ = width;
  layOut();
  // Only a real change of width lays the rows out again.
  scrollTo(follow_ ? maxOffset() : yOffset_);
}

void Viewport::setHeight(int height) {
  height_ = height;
  scrollTo(follow_ ? maxOffset() : yOffset_);
}

void Viewport::setWrap(bool on) {
  if (on == wrap_) return;
  wrap_ = on;
  // Wrapped rows never go past the width, so the sideways offset is reset.
  xOffset_ = 0;
  layOut();
  scrollTo(yOffset_);
}

void Viewport::setContent(Text lines) {
  lines_ = std::move(lines);
  layOut();
  scrollTo(follow_ ? maxOffset() : yOffset_);
}

void Viewport::layOut() {
  rows_.clear();
  rows_.reserve(lines_.size());
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    // With wrap off, no width yet, or a line that fits, the line is one row covering all its
    // bytes.
    if (!wrap_ || width_ <= 0 || line.width() <= width_) {
      std::size_t bytes = 0;
      for (const Span& span : line.spans) bytes += span.text.size();
      rows_.push_back({i, 0, bytes, false});
      continue;
    }
    const std::string text = line.plain();
    // Continuation rows are indented by kIndent, so they wrap at width_ - kIndent cells, at least
    // 1.
    const int later = std::max(1, width_ - kIndent);
    bool continued = false;
    for (const Piece& piece : wrapPieces(text, width_, later)) {
      rows_.push_back({i, piece.begin, piece.end, continued});
      continued = true;
    }
  }
}

void Viewport::setPosition(Position position) {
  follow_ = position.follow;
  xOffset_ = wrap_ ? 0 : std::max(0, position.x);
  scrollTo(follow_ ? maxOffset() : position.y);
}

int Viewport::maxOffset() const { return std::max(0, static_cast<int>(rows_.size()) - height_); }

void Viewport::scrollTo(int offset) { yOffset_ = std::clamp(offset, 0, maxOffset()); }

void Viewport::moveTo(int offset) {
  scrollTo(offset);
  // Reaching the bottom turns following back on; any move above it turns it off.
  follow_ = yOffset_ >= maxOffset();
}

void Viewport::update(std::string_view key) {
  const int page = std::max(1, height_);
  const int half = std::max(1, height_ / 2);
  const int sideways = std::max(8, width_ / 4);
  if (key == "up" || key == "k") {
    moveTo(yOffset_ - 1);
  } else if (key == "down" || key == "j") {
    moveTo(yOffset_ + 1);
  } else if (key == "pgup") {
    moveTo(yOffset_ - page);
  } else if (key == "pgdown") {
    moveTo(yOffset_ + page);
  } else if (key == "ctrl+u") {
    moveTo(yOffset_ - half);
  } else if (key == "ctrl+d") {
    moveTo(yOffset_ + half);
  } else if (key == "home" || key == "g") {
    moveTo(0);
  } else if (key == "end" || key == "G") {
    moveTo(maxOffset());
  } else if (!wrap_ && key == "left") {
    xOffset_ = std::max(0, xOffset_ - sideways);
  } else if (!wrap_ && key == "right") {
    int widest = 0;
    for (const Line& line : lines_) widest = std::max(widest, line.width());
    xOffset_ = std::clamp(xOffset_ + sideways, 0, std::max(0, widest - width_ + 1));
  }
}

Line Viewport::rowLine(const RowRef& row) const {
  const Line& line = lines_[row.line];
  if (!wrap_) return cellsOf(line, xOffset_, width_);
  // A row that covers the whole line reuses it as it is instead of slicing its spans.
  Line out = row.begin == 0 && row.end >= line.plain().size() ? line : bytesOf(line, row.begin, row.end);
  if (row.continued) out.spans.insert(out.spans.begin(), Span::safe(std::string(kIndent, ' ')));
  // A row still wider than the width (a narrow viewport) is cut all the same.
  if (out.width() > width_) out = cellsOf(out, 0, width_);
  return out;
}

Text Viewport::view() const {
  Text out;
  out.reserve(static_cast<std::size_t>(std::max(0, height_)));
  for (int row = 0; row < height_; ++row) {
    const std::size_t index = static_cast<std::size_t>(yOffset_ + row);
    // Rows past the end are drawn as empty lines, so view always returns height_ lines.
    if (index >= rows_.size()) {
      out.emplace_back();
      continue;
    }
    out.push_back(rowLine(rows_[index]));
  }
  return out;
}

}  // namespace tui
