#include "tui/styles.h"

#include <algorithm>

#include "tui/cells.h"

namespace tui {

Span::Span(std::string_view raw, Style s) : text(oneLine(raw)), style(s) {}

int Line::width() const {
  int total = 0;
  for (const Span& span : spans) total += textWidth(span.text);
  return total;
}

std::string Line::plain() const {
  std::string out;
  for (const Span& span : spans) out += span.text;
  return out;
}

Line styled(std::string_view raw, Style style) { return Line(Span(raw, style)); }

Text renderBlock(Text text, const Style& style) {
  int width = 0;
  for (const Line& line : text) width = std::max(width, line.width());
  Text out;
  out.reserve(text.size() + static_cast<std::size_t>(style.padTop + style.padBottom));
  const std::string left(static_cast<std::size_t>(style.padLeft), ' ');
  const auto blank = [&] { return styled(std::string(static_cast<std::size_t>(width + style.padLeft + style.padRight), ' '), {}); };
  for (int i = 0; i < style.padTop; ++i) out.push_back(blank());
  for (Line& line : text) {
    Line padded;
    padded.spans.reserve(line.spans.size() + 2);
    if (!left.empty()) padded.spans.push_back(Span::safe(left));
    for (Span& span : line.spans) padded.spans.push_back(std::move(span));
    const int right = width - line.width() + style.padRight;
    if (right > 0) padded.spans.push_back(Span::safe(std::string(static_cast<std::size_t>(right), ' ')));
    out.push_back(std::move(padded));
  }
  for (int i = 0; i < style.padBottom; ++i) out.push_back(blank());
  return out;
}

std::string plainText(const Text& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i > 0) out += '\n';
    out += text[i].plain();
  }
  return out;
}

}  // namespace tui
