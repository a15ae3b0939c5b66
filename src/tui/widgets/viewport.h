#pragma once
/// A scrollable window onto lines of styled text. A value type: `update`
/// takes a key name, `view` draws exactly `height` lines cut to `width`.

#include <string_view>

#include "tui/styles.h"

namespace tui {

class Viewport {
 public:
  Viewport() = default;
  Viewport(int width, int height) : width_(width), height_(height) {}

  int width() const { return width_; }
  void setWidth(int width) { width_ = width; }
  int height() const { return height_; }
  void setHeight(int height);

  const Text& content() const { return lines_; }
  /// Replaces the content; the scroll position is kept as far as the new
  /// content allows.
  void setContent(Text lines);

  int yOffset() const { return yOffset_; }

  /// Scrolls: up/k, down/j, pgup/pgdown, ctrl+u/ctrl+d (half a page),
  /// home/g, end/G. Other keys are ignored.
  void update(std::string_view key);

  Text view() const;

 private:
  int maxOffset() const;
  void scrollTo(int offset);

  int width_ = 0;
  int height_ = 0;
  Text lines_;
  int yOffset_ = 0;
};

}  // namespace tui
