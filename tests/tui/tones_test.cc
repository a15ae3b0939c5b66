// The tones' colours measured, not asserted: the WCAG contrast ratio of
// each tone's text against what it is drawn on, with the standard xterm
// palette, at 256, 16 and 8 colours, on a black and on a white terminal.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>

#include "tui/styles.h"

namespace tui {
namespace {

struct Rgb {
  int r = 0, g = 0, b = 0;
};

/// The xterm palette: its first 16 colours, the 6x6x6 cube and the greys.
Rgb tonesXtermColour(int index) {
  static constexpr std::array<Rgb, 16> kBase{{{0, 0, 0},
                                              {205, 0, 0},
                                              {0, 205, 0},
                                              {205, 205, 0},
                                              {0, 0, 238},
                                              {205, 0, 205},
                                              {0, 205, 205},
                                              {229, 229, 229},
                                              {127, 127, 127},
                                              {255, 0, 0},
                                              {0, 255, 0},
                                              {255, 255, 0},
                                              {92, 92, 255},
                                              {255, 0, 255},
                                              {0, 255, 255},
                                              {255, 255, 255}}};
  if (index < 16) return kBase[static_cast<std::size_t>(index)];
  if (index < 232) {
    static constexpr std::array<int, 6> kLevels{0, 95, 135, 175, 215, 255};
    const int cube = index - 16;
    return {kLevels[static_cast<std::size_t>(cube / 36)], kLevels[static_cast<std::size_t>(cube / 6 % 6)],
            kLevels[static_cast<std::size_t>(cube % 6)]};
  }
  const int grey = 8 + 10 * (index - 232);
  return {grey, grey, grey};
}

double tonesLuminance(Rgb c) {
  const auto channel = [](int value) {
    const double v = value / 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

double tonesContrast(Rgb a, Rgb b) {
  const double x = tonesLuminance(a), y = tonesLuminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

TEST(TonesTest, PaletteAndContrastFormulaMatchKnownValues) {
  EXPECT_NEAR(tonesContrast({0, 0, 0}, {255, 255, 255}), 21.0, 1e-9);
  // #767676, the usual "lightest grey that reads on white".
  EXPECT_NEAR(tonesContrast({118, 118, 118}, {255, 255, 255}), 4.54, 0.01);
  EXPECT_EQ(tonesXtermColour(196).r, 255);
  EXPECT_EQ(tonesXtermColour(29).g, 135);
  EXPECT_EQ(tonesXtermColour(244).r, 128);
}

TEST(TonesTest, EveryToneReadsOnBlackAndOnWhiteAtEveryDepth) {
  const Rgb black{0, 0, 0}, white{255, 255, 255};
  struct Depth {
    const char* name;
    ColourMode mode;
  };
  const Depth depths[] = {{"256", ColourMode::Full256}, {"16", ColourMode::Basic16}, {"8", ColourMode::Basic8}};
  const std::pair<const char*, Tone> tones[] = {
      {"failure", Tone::Failure}, {"warning", Tone::Warning}, {"working", Tone::Working}, {"ready", Tone::Ready}};
  std::printf("%-8s %-6s %-22s %9s %9s\n", "tone", "depth", "colours", "on black", "on white");
  for (const auto& [toneName, tone] : tones) {
    for (const Depth& depth : depths) {
      SCOPED_TRACE(std::string(toneName) + " at " + depth.name + " colours");
      const Attributes a = toneAttributes(tone, depth.mode);
      ASSERT_GE(a.foreground, 0) << "a tone never leaves its text in the terminal's own colour";
      const Rgb text = tonesXtermColour(a.foreground);
      double onBlack = 0, onWhite = 0;
      char colours[64];
      if (a.background >= 0) {
        // A block: the text sits on its own background, whatever the terminal's.
        onBlack = onWhite = tonesContrast(text, tonesXtermColour(a.background));
        std::snprintf(colours, sizeof colours, "%d on %d (block)", a.foreground, a.background);
      } else {
        onBlack = tonesContrast(text, black);
        onWhite = tonesContrast(text, white);
        std::snprintf(colours, sizeof colours, "%d", a.foreground);
      }
      std::printf("%-8s %-6s %-22s %9.2f %9.2f\n", toneName, depth.name, colours, onBlack, onWhite);
      EXPECT_GE(onBlack, 4.5);
      EXPECT_GE(onWhite, 4.5);
      EXPECT_FALSE(a.reverse);  // reverse video would take the terminal's own colours
    }
  }
}

TEST(TonesTest, TonesStayApartWhereverTheyShow) {
  for (const ColourMode mode : {ColourMode::Full256, ColourMode::Basic16, ColourMode::Basic8, ColourMode::Mono}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const Attributes all[] = {toneAttributes(Tone::Failure, mode), toneAttributes(Tone::Warning, mode),
                              toneAttributes(Tone::Working, mode), toneAttributes(Tone::Ready, mode)};
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_NE(all[i], Attributes{}) << "tone " << i << " shows as plain text";
      for (std::size_t j = i + 1; j < 4; ++j) EXPECT_NE(all[i], all[j]) << i << " and " << j;
    }
  }
  EXPECT_EQ(toneAttributes(Tone::None, ColourMode::Full256), Attributes{});
}

}  // namespace
}  // namespace tui
