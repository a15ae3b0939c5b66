// How the screens' styles show on terminals of 256, 16 and 8 colours and of
// none: whatever the terminal, a style that means something shows.

#include <gtest/gtest.h>

#include "tui/styles.h"
#include "tui/widgets/table.h"

namespace tui {
namespace {

Attributes colour(int foreground, int background = -1) {
  Attributes a;
  a.foreground = foreground;
  a.background = background;
  return a;
}

Attributes with(Attributes a, bool bold, bool dim, bool underline, bool reverse) {
  a.bold = bold;
  a.dim = dim;
  a.underline = underline;
  a.reverse = reverse;
  return a;
}

TEST(StylesTest, EachStyleOnEachKindOfTerminal) {
  const Style selected = TableStyles{}.selected.withForeground(0).withBackground(12).withBold(false);
  struct Case {
    std::string name;
    Style style;
    Attributes full, basic16, basic8, mono;
  };
  const std::vector<Case> cases = {
      // The tones: text that reads on black and white with 256 colours,
      // blocks where it cannot (their contrast is measured in tones_test.cc).
      {"success", toneStyle("success"), colour(29), colour(0, 2), colour(0, 2), with({}, true, false, false, false)},
      {"progress", toneStyle("progress"), colour(63), colour(15, 4), colour(7, 4), with({}, false, false, true, false)},
      {"warning", toneStyle("warning"), colour(16, 214), colour(0, 3), colour(0, 3), with({}, true, false, true, false)},
      {"danger", toneStyle("danger"), with(colour(231, 160), true, false, false, false),
       with(colour(15, 1), true, false, false, false), with(colour(7, 1), true, false, false, false),
       with({}, true, false, false, true)},
      {"the stop prompt", promptStyle, with(colour(16, 214), true, false, false, false),
       with(colour(0, 3), true, false, false, false), with(colour(0, 3), true, false, false, false),
       with({}, true, false, true, false)},
      {"neutral", toneStyle("neutral"), {}, {}, {}, {}},
      {"a tone not known here", toneStyle("purple"), {}, {}, {}, {}},
      {"muted: grey, dimmed where there is no grey", mutedStyle, colour(8), colour(8), with({}, false, true, false, false),
       with({}, false, true, false, false)},
      {"error", errorStyle, colour(9), colour(9), colour(1), with({}, true, false, false, false)},
      {"title: bold in the terminal's own colour", titleStyle, with({}, true, false, false, false),
       with({}, true, false, false, false), with({}, true, false, false, false), with({}, true, false, false, false)},
      {"the selected row: reverse video where dark blue would be unreadable", selected, colour(0, 12), colour(0, 12),
       with({}, false, false, false, true), with({}, false, false, false, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolve(c.style, ColourMode::Full256), c.full);
    EXPECT_EQ(resolve(c.style, ColourMode::Basic16), c.basic16);
    EXPECT_EQ(resolve(c.style, ColourMode::Basic8), c.basic8);
    EXPECT_EQ(resolve(c.style, ColourMode::Mono), c.mono);
  }
}

}  // namespace
}  // namespace tui
