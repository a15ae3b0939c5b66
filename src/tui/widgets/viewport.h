#pragma once
/// A scrollable window onto lines of styled text. A value type: `update`
/// takes a key name, `view` draws exactly `height` rows of at most `width`
/// cells. Long lines wrap to the width (a continuation row is indented), or,
/// with wrapping off, are cut at the right edge with "…" and scroll sideways.

#include <cstddef>
#include <string_view>
#include <vector>

#include "tui/styles.h"

namespace tui {

class Viewport {
 public:
  /// The indent of a wrapped line's continuation rows.
  static constexpr int kIndent = 2;

  Viewport() = default;
  Viewport(int width, int height) : width_(width), height_(height) {}

  int width() const { return width_; }
  void setWidth(int width);
  int height() const { return height_; }
  void setHeight(int height);
  bool wrap() const { return wrap_; }
  void setWrap(bool on);

  const Text& content() const { return lines_; }
  /// Replaces the content. The scroll position is kept as far as the new
  /// content allows; a view that follows the end (scrolled to it) keeps
  /// showing the last row, so that a growing log is followed.
  void setContent(Text lines);

  /// The first row in view, and the rows of the content at this width.
  int yOffset() const { return yOffset_; }
  int rowCount() const { return static_cast<int>(rows_.size()); }
  /// The first column in view when lines are not wrapped.
  int xOffset() const { return xOffset_; }
  bool atEnd() const { return yOffset_ >= maxOffset(); }
  /// Whether the view stays at the end as the content grows or the
  /// viewport shrinks: set by going to the end, cleared by going up.
  bool following() const { return follow_; }
  void scrollToTop() {
    scrollTo(0);
    follow_ = false;
  }
  void scrollToEnd() { moveTo(maxOffset()); }

  /// Where the view stands: its first row, its first column (with wrapping
  /// off) and whether it follows the end.
  struct Position {
    int y = 0;
    int x = 0;
    bool follow = false;
  };
  Position position() const { return {yOffset_, xOffset_, follow_}; }
  /// Goes back to a position taken earlier, as far as the content allows.
  void setPosition(Position position);

  /// Scrolls: up/k, down/j, pgup/pgdown, ctrl+u/ctrl+d (half a page),
  /// home/g, end/G, and left/right when lines are not wrapped. Other keys
  /// are ignored.
  void update(std::string_view key);

  Text view() const;

 private:
  /// One row on screen: bytes [begin, end) of the plain text of a line.
  struct RowRef {
    std::size_t line = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
    bool continued = false;
  };

  void layOut();
  int maxOffset() const;
  void scrollTo(int offset);
  /// Scrolls as the user asks: following the end from there on if it is reached.
  void moveTo(int offset);
  Line rowLine(const RowRef& row) const;

  int width_ = 0;
  int height_ = 0;
  bool wrap_ = true;
  Text lines_;
  std::vector<RowRef> rows_;
  int yOffset_ = 0;
  int xOffset_ = 0;
  bool follow_ = false;
};

}  // namespace tui
