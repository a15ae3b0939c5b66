#include "tui/widgets/viewport.h"

#include <algorithm>

#include "tui/cells.h"

namespace tui {

void Viewport::setHeight(int height) {
  height_ = height;
  scrollTo(yOffset_);
}

void Viewport::setContent(Text lines) {
  lines_ = std::move(lines);
  scrollTo(yOffset_);
}

int Viewport::maxOffset() const { return std::max(0, static_cast<int>(lines_.size()) - height_); }

void Viewport::scrollTo(int offset) { yOffset_ = std::clamp(offset, 0, maxOffset()); }

void Viewport::update(std::string_view key) {
  const int page = std::max(1, height_);
  const int half = std::max(1, height_ / 2);
  if (key == "up" || key == "k") {
    scrollTo(yOffset_ - 1);
  } else if (key == "down" || key == "j") {
    scrollTo(yOffset_ + 1);
  } else if (key == "pgup") {
    scrollTo(yOffset_ - page);
  } else if (key == "pgdown") {
    scrollTo(yOffset_ + page);
  } else if (key == "ctrl+u") {
    scrollTo(yOffset_ - half);
  } else if (key == "ctrl+d") {
    scrollTo(yOffset_ + half);
  } else if (key == "home" || key == "g") {
    scrollTo(0);
  } else if (key == "end" || key == "G") {
    scrollTo(maxOffset());
  }
}

Text Viewport::view() const {
  Text out;
  out.reserve(static_cast<std::size_t>(std::max(0, height_)));
  for (int row = 0; row < height_; ++row) {
    const std::size_t index = static_cast<std::size_t>(yOffset_ + row);
    if (index >= lines_.size()) {
      out.emplace_back();
      continue;
    }
    // Cut the line to the width span by span, never inside a character.
    Line cut;
    int room = width_;
    for (const Span& span : lines_[index].spans) {
      if (room <= 0) break;
      Span piece = span;
      piece.text = cutWidth(span.text, room);
      room -= textWidth(piece.text);
      cut.spans.push_back(std::move(piece));
    }
    out.push_back(std::move(cut));
  }
  return out;
}

}  // namespace tui
