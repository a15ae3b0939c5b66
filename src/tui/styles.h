#pragma once
/// Styled text as the views produce it and the terminal draws it, and the
/// named styles of the screens.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tui {

/// Colours are indices of the 256-colour palette; the terminal layer adapts
/// them to what the terminal supports.
struct Style {
  std::optional<int> foreground;
  std::optional<int> background;
  bool bold = false;
  bool borderBottom = false;  // a thin line under the block (table headers)
  int padTop = 0, padRight = 0, padBottom = 0, padLeft = 0;

  constexpr Style withForeground(int colour) const { Style s = *this; s.foreground = colour; return s; }
  constexpr Style withBackground(int colour) const { Style s = *this; s.background = colour; return s; }
  constexpr Style withBold(bool on) const { Style s = *this; s.bold = on; return s; }
  constexpr Style withBorderBottom(bool on) const { Style s = *this; s.borderBottom = on; return s; }
  constexpr Style withPadding(int vertical, int horizontal) const {
    Style s = *this;
    s.padTop = s.padBottom = vertical;
    s.padLeft = s.padRight = horizontal;
    return s;
  }
  friend constexpr bool operator==(const Style&, const Style&) = default;
};

/// A run of text in one style. The text goes through core::terminalText on
/// the way in, so no span ever carries a control character.
struct Span {
  std::string text;
  Style style;

  Span() = default;
  Span(std::string_view raw, Style s = {});
  /// A span of text that was made safe already (by a Span, or by oneLine).
  static Span safe(std::string text, Style s = {}) {
    Span span;
    span.text = std::move(text);
    span.style = s;
    return span;
  }
  friend bool operator==(const Span&, const Span&) = default;
};

/// One screen line.
struct Line {
  std::vector<Span> spans;

  Line() = default;
  Line(Span span) { spans.push_back(std::move(span)); }
  Line(std::vector<Span> s) : spans(std::move(s)) {}
  int width() const;
  std::string plain() const;
  friend bool operator==(const Line&, const Line&) = default;
};

/// Lines top to bottom.
using Text = std::vector<Line>;

/// One line in one style.
Line styled(std::string_view raw, Style style);

/// Applies a block style's padding; the lines are padded on the right to a
/// common width so that the block stays a rectangle.
Text renderBlock(Text text, const Style& style);

/// The lines as plain text joined with line feeds, no trailing line feed.
std::string plainText(const Text& text);

inline constexpr Style shellStyle = Style{}.withPadding(1, 2);
inline constexpr Style titleStyle = Style{}.withBold(true).withForeground(15);
inline constexpr Style mutedStyle = Style{}.withForeground(8);
inline constexpr Style errorStyle = Style{}.withForeground(9);
inline constexpr Style statusStyle = Style{}.withForeground(10);

}  // namespace tui
