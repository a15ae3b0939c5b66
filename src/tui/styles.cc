#include "tui/styles.h"

#include <algorithm>

#include "tui/cells.h"

namespace tui {

namespace {

/// A palette index as 8 or 16 colours give it; -1 where they have nothing
/// close enough. Grey (8) and bright blue (12) have no stand-in among the
/// first 8: grey would be white or black, and dark blue is unreadable on a
/// dark background.
int basicColour(int index, ColourMode mode) {
  // With 16 colours, indices 0 to 15 pass unchanged; with 8, only 0 to 7 do, and the cases below
  // map each bright colour to its dark counterpart, e.g. 9 gives 1.
  if (mode == ColourMode::Basic16 && index >= 0 && index < 16) return index;
  if (index >= 0 && index < 8) return index;
  switch (index) {
    case 9: return 1;
    case 10: return 2;
    case 11: return 3;
    case 13: return 5;
    case 14: return 6;
    case 15: return 7;
    case 28: return 2;    // the overlay's keys
    default: return -1;
  }
}

void addMark(Attributes& a, Mark mark) {
  switch (mark) {
    case Mark::Bold: a.bold = true; break;
    case Mark::Dim: a.dim = true; break;
    case Mark::Underline: a.underline = true; break;
    case Mark::Reverse: a.reverse = true; break;
    case Mark::None: break;
  }
}

}  // namespace

Attributes toneAttributes(Tone tone, ColourMode mode) {
  Attributes a;
  const auto block = [&](int foreground, int background) {
    a.foreground = foreground;
    a.background = background;
  };
  // The contrast of each pair is checked against the xterm palette in
  // tests/tui/tones_test.cc.
  switch (mode) {
    case ColourMode::Full256:
      switch (tone) {
        case Tone::Ready: a.foreground = 29; break;    // #00875f
        case Tone::Working: a.foreground = 63; break;  // #5f5fff
        case Tone::Warning: block(16, 214); break;     // black on #ffaf00
        case Tone::Failure: block(231, 160); break;    // white on #d70000
        case Tone::None: break;
      }
      break;
    case ColourMode::Basic16:
    case ColourMode::Basic8: {
      // Bright white (15) where there is one; the 8 colours' white (7) is grey.
      const int light = mode == ColourMode::Basic16 ? 15 : 7;
      switch (tone) {
        case Tone::Ready: block(0, 2); break;
        case Tone::Working: block(light, 4); break;
        case Tone::Warning: block(0, 3); break;
        case Tone::Failure: block(light, 1); break;
        case Tone::None: break;
      }
      break;
    }
    case ColourMode::Mono:
      switch (tone) {
        case Tone::Ready: a.bold = true; break;
        case Tone::Working: a.underline = true; break;
        case Tone::Warning: a.bold = a.underline = true; break;
        case Tone::Failure: a.reverse = true; break;
        case Tone::None: break;
      }
      break;
  }
  // Failure is bold at every depth, on top of whatever colours or reverse video were chosen above.
  if (tone == Tone::Failure) a.bold = true;
  return a;
}

Attributes resolve(const Style& style, ColourMode mode) {
  if (style.tone != Tone::None) {
    Attributes a = toneAttributes(style.tone, mode);
    // A tone's attributes replace the style's colours; only bold and dim carry over, and a tone's
    // own bold stays even when the style has none.
    a.bold = a.bold || style.bold;
    a.dim = style.dim;
    return a;
  }
  Attributes a;
  a.bold = style.bold;
  a.dim = style.dim;
  if (mode == ColourMode::Full256) {
    a.foreground = style.foreground.value_or(-1);
    a.background = style.background.value_or(-1);
    return a;
  }
  bool lost = false;
  if (style.background) {
    const int background = mode == ColourMode::Mono ? -1 : basicColour(*style.background, mode);
    // Returning here skips the foreground and the mark, so the row shows only as reverse video.
    if (background < 0) {
      // A highlighted block (the selected row): reverse video, in the
      // terminal's own colours.
      a.reverse = true;
      return a;
    }
    a.background = background;
  }
  if (style.foreground) {
    const int foreground = mode == ColourMode::Mono ? -1 : basicColour(*style.foreground, mode);
    if (foreground < 0) lost = true;
    a.foreground = foreground;
  }
  if (lost) addMark(a, style.mark);
  return a;
}

Tone toneNamed(std::string_view name) {
  if (name == "success") return Tone::Ready;
  if (name == "progress") return Tone::Working;
  if (name == "warning") return Tone::Warning;
  if (name == "danger") return Tone::Failure;
  return Tone::None;
}

Style toneStyle(Tone tone) { return tone == Tone::None ? Style{} : Style{}.withTone(tone); }

Style toneStyle(std::string_view tone) { return toneStyle(toneNamed(tone)); }

Span::Span(std::string_view raw, Style s) : text(oneLine(raw)), style(s) {}

int Line::width() const {
  int total = 0;
  // Counts cells as textWidth measures them, not bytes; renderBlock pads by this.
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
  // The widest line sets the block's width, and each line is filled to that width plus padRight.
  // For example, width 10, a 6-cell line and padRight 2 give 6 trailing spaces.
  for (const Line& line : text) width = std::max(width, line.width());
  Text out;
  out.reserve(text.size() + static_cast<std::size_t>(style.padTop + style.padBottom));
  const std::string left(static_cast<std::size_t>(style.padLeft), ' ');
  // Padding rows are spaces across the full width, side padding included, in the plain style.
  const auto blank = [&] { return styled(std::string(static_cast<std::size_t>(width + style.padLeft + style.padRight), ' '), {}); };
  for (int i = 0; i < style.padTop; ++i) out.push_back(blank());
  for (Line& line : text) {
    Line padded;
    padded.spans.reserve(line.spans.size() + 2);
    // Padding uses Span::safe because spaces need no cleaning; the line's spans are moved, so the
    // Text passed in is consumed.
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
    // An empty Text, or a single empty line, gives an empty string.
    if (i > 0) out += '\n';
    out += text[i].plain();
  }
  return out;
}

}  // namespace tui
