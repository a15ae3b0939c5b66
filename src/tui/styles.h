#pragma once
/// Styled text as the views produce it and the terminal draws it, the named
/// styles of the screens, and how a style shows on a terminal of fewer
/// colours, or of none.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tui {

/// How many colours the terminal shows.
enum class ColourMode : std::uint8_t { Mono, Basic8, Basic16, Full256 };

/// What stands in for a style's colours where they do not show (NO_COLOR, a
/// terminal without colours, a colour that 8 colours cannot give), so that a
/// style that means something never shows as nothing.
enum class Mark : std::uint8_t { None, Bold, Dim, Underline, Reverse };

/// What a deployment's status means to the person reading it. Each tone has
/// its own colours at every colour depth (`toneAttributes`), chosen to read at
/// a contrast of 4.5:1 or better on a black and on a white background alike.
enum class Tone : std::uint8_t { None, Ready, Working, Warning, Failure };

/// Colours are indices of the 256-colour palette; `resolve` adapts them to
/// what the terminal shows.
struct Style {
  std::optional<int> foreground;
  std::optional<int> background;
  bool bold = false;
  bool dim = false;
  bool borderBottom = false;  // a thin line under the block (table headers)
  Mark mark = Mark::None;
  /// A tone decides the colours and marks at every depth; the colours above
  /// are then not used.
  Tone tone = Tone::None;
  int padTop = 0, padRight = 0, padBottom = 0, padLeft = 0;

  constexpr Style withForeground(int colour) const { Style s = *this; s.foreground = colour; return s; }
  constexpr Style withBackground(int colour) const { Style s = *this; s.background = colour; return s; }
  constexpr Style withBold(bool on) const { Style s = *this; s.bold = on; return s; }
  constexpr Style withDim(bool on) const { Style s = *this; s.dim = on; return s; }
  constexpr Style withMark(Mark m) const { Style s = *this; s.mark = m; return s; }
  constexpr Style withBorderBottom(bool on) const { Style s = *this; s.borderBottom = on; return s; }
  constexpr Style withTone(Tone t) const { Style s = *this; s.tone = t; return s; }
  constexpr Style withPadding(int vertical, int horizontal) const {
    Style s = *this;
    s.padTop = s.padBottom = vertical;
    s.padLeft = s.padRight = horizontal;
    return s;
  }
  friend constexpr bool operator==(const Style&, const Style&) = default;
};

/// What the terminal is asked to show for a style: palette indices that it
/// has (-1: the terminal's default colour) and attributes.
struct Attributes {
  int foreground = -1;
  int background = -1;
  bool bold = false;
  bool dim = false;
  bool underline = false;
  bool reverse = false;
  friend constexpr bool operator==(const Attributes&, const Attributes&) = default;
};

/// A style as a terminal of `mode` shows it. With 256 colours, as asked; with
/// 8 or 16, each colour by its stand-in of those (a colour without one takes
/// the style's mark, a background without one becomes reverse video); without
/// colours, the mark, and reverse video for a background.
Attributes resolve(const Style& style, ColourMode mode);

/// What a terminal of `mode` shows for `tone`. Failures and warnings are
/// blocks (light text on red, dark text on amber or yellow), whose contrast
/// does not depend on the terminal's background; with 256 colours work under
/// way is blue and ready green text of a lightness that reads on black and on
/// white; with 16 or 8 colours, where no text colour reads on both, they are
/// blocks too. Without colours: failure reverse, warning bold and underlined,
/// work under way underlined, ready bold.
Attributes toneAttributes(Tone tone, ColourMode mode);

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
/// Bold in the terminal's own foreground: readable on a dark background and
/// on a light one alike.
inline constexpr Style titleStyle = Style{}.withBold(true);
inline constexpr Style mutedStyle = Style{}.withForeground(8).withMark(Mark::Dim);
inline constexpr Style errorStyle = Style{}.withForeground(9).withMark(Mark::Bold);
/// Keys in the key overlay: a green that reads on dark and light backgrounds.
inline constexpr Style statusStyle = Style{}.withForeground(28).withBold(true).withMark(Mark::Bold);
/// Confirmation prompts: each asks before something that costs or ends
/// billable work, so they take the warning tone.
inline constexpr Style promptStyle = Style{}.withTone(Tone::Warning).withBold(true);
/// A key in a help line, in the terminal's own colour beside its grey name.
inline constexpr Style keyStyle = Style{};
/// A key in a help line that does nothing in the state shown: grey, name
/// and all. (Faint text would not do: some terminals draw it darker on a
/// light background.)
inline constexpr Style unavailableStyle = mutedStyle;

/// The tone of a lifecycle's tone name: "success" ready, "progress" work
/// under way, "warning" warning, "danger" failure; "neutral", and any name not
/// known here, none.
Tone toneNamed(std::string_view name);

/// The style of a status by its lifecycle tone name (see toneNamed); plain
/// for none.
Style toneStyle(std::string_view tone);
/// The style of a tone; plain for none.
Style toneStyle(Tone tone);

}  // namespace tui
