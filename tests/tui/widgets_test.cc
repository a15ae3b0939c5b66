#include <gtest/gtest.h>

#include "tui/cells.h"
#include "tui/widgets/table.h"
#include "tui/widgets/viewport.h"

namespace tui {
namespace {

Table numberedTable(int count, int height) {
  Table table({{"N", 4}}, height);
  table.setFocused(true);
  std::vector<Row> rows;
  for (int i = 0; i < count; ++i) rows.push_back({std::to_string(i)});
  table.setRows(std::move(rows));
  return table;
}

std::vector<std::string> bodyCells(const Table& table) {
  std::vector<std::string> out;
  const Text text = table.view();
  for (std::size_t i = 2; i < text.size(); ++i) {
    std::string cell = text[i].plain();
    cell.erase(cell.find_last_not_of(' ') + 1);
    out.push_back(cell);
  }
  return out;
}

TEST(TableTest, KeysMoveTheCursorWithinTheRows) {
  struct Case {
    std::vector<std::string> keys;
    int cursor;
  };
  // 100 rows, height 12: a page of ten rows under the header and its border.
  const std::vector<Case> cases = {
      {{"down", "j"}, 2},   {{"j", "up"}, 0},        {{"k"}, 0},           {{"pgdown"}, 10},
      {{"pgdown", "pgup"}, 0}, {{"ctrl+d"}, 5},      {{"ctrl+d", "ctrl+u"}, 0}, {{"end"}, 99},
      {{"G", "j"}, 99},     {{"G", "home"}, 0},      {{"G", "g"}, 0},      {{"b", "f", "u", "d"}, 0},
  };
  for (const Case& c : cases) {
    Table table = numberedTable(100, 12);
    for (const std::string& key : c.keys) table.update(key);
    EXPECT_EQ(table.cursor(), c.cursor) << testing::PrintToString(c.keys);
  }
}

TEST(TableTest, UnfocusedTableIgnoresKeys) {
  Table table = numberedTable(3, 12);
  table.setFocused(false);
  table.update("down");
  EXPECT_EQ(table.cursor(), 0);
}

TEST(TableTest, ViewShowsOnlyTheRowsInViewAroundTheCursor) {
  Table table = numberedTable(10000, 5);  // header, border and three rows
  EXPECT_EQ(table.view().size(), 5u);
  EXPECT_EQ(bodyCells(table), (std::vector<std::string>{"0", "1", "2"}));
  for (int i = 0; i < 4; ++i) table.update("down");
  EXPECT_EQ(bodyCells(table), (std::vector<std::string>{"2", "3", "4"}));
  table.update("end");
  EXPECT_EQ(bodyCells(table), (std::vector<std::string>{"9997", "9998", "9999"}));
  table.update("up");
  table.update("up");
  table.update("up");
  EXPECT_EQ(bodyCells(table), (std::vector<std::string>{"9996", "9997", "9998"}));
}

TEST(TableTest, CellsAreCutAndPaddedToTheirColumns) {
  Table table({{"Name", 5}, {"ID", 3}}, 5);
  table.setRows({{"abcdefgh", "x"}, {"a\x1b" "b", "y"}, {"only one"}});
  const Text text = table.view();
  EXPECT_EQ(text[0].plain(), "Name  ID ");
  EXPECT_EQ(text[2].plain(), "abcd\u2026 x  ");  // a cut cell ends in a mark
  EXPECT_EQ(text[3].plain(), "a<U+\u2026 y  ");  // the escape shown, cut to the column
  EXPECT_EQ(text[4].plain(), "only\u2026    ");
}

TEST(CellsTest, WidthsFollowGraphemeClustersWhateverTheLocale) {
  // The C library's locale says nothing here: these hold under "C" too.
  struct Case {
    std::string name;
    std::string text;
    int width;
  };
  const std::vector<Case> cases = {
      {"ASCII", "lab-1", 5},
      {"East Asian wide", "\u5b9f\u9a13", 4},
      {"combining accent", "e\u0301te\u0301", 3},
      {"joiner sequence: a family", "\U0001F468\u200D\U0001F469\u200D\U0001F467", 2},
      {"joiner sequence then text", "\U0001F469\u200D\U0001F4BB lab", 6},
      {"skin tone modifier", "\U0001F44D\U0001F3FD", 2},
      {"flag: two regional indicators", "\U0001F1FA\U0001F1F8", 2},
      {"text symbol made emoji by a selector", "\u2764\uFE0F", 2},
      {"text symbol alone", "\u2764", 1},
      {"keycap", "1\uFE0F\u20E3", 2},
      {"zero-width space", "a\u200Bb", 2},
      {"Hangul syllable from jamo", "\u1100\u1161\u11A8", 2},
      {"box drawing", "\u2500\u2500", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(textWidth(c.text), c.width) << c.name;
    EXPECT_EQ(textWidth(fitWidth(c.text, 12)), 12) << c.name;
  }
}

TEST(CellsTest, CuttingNeverSplitsACluster) {
  EXPECT_EQ(fitWidth("\u5b9f\u9a13", 3), "\u5b9f ");
  EXPECT_EQ(fitWidth("e\u0301t\u00e9", 2), "e\u0301t");  // the combining accent stays with its letter
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  EXPECT_EQ(cutWidth(family + "x", 1), "");
  EXPECT_EQ(cutWidth(family + "x", 2), family);
  EXPECT_EQ(cutWidth("\U0001F1FA\U0001F1F8\U0001F1E9\U0001F1EA", 3), "\U0001F1FA\U0001F1F8");
  EXPECT_EQ(padWidth("\u5b9f", 4), "\u5b9f  ");
  EXPECT_EQ(padWidth("longer", 2), "longer");
}

TEST(CellsTest, CaseFoldingForTheFilter) {
  EXPECT_TRUE(containsFolded("Lab-Berlin", foldCase("BERLIN")));
  EXPECT_TRUE(containsFolded("\u00c9DGE-1", foldCase("\u00e9dge")));
  EXPECT_TRUE(containsFolded("Stra\u00dfe", foldCase("STRASSE")));
  EXPECT_FALSE(containsFolded("lab", foldCase("labs")));
  EXPECT_TRUE(containsFolded("anything", ""));
}

TEST(CellsTest, SpansShowControlsInTheOneNotationAndLeaveNone) {
  using namespace std::string_literals;
  const std::string nasty = "a\x1b[0m\x07\x00\x7f\xc2\x85\xff\u202e\xe2\x94\x80z"s;
  const Span span(nasty);
  EXPECT_EQ(span.text, "a<U+001B>[0m<U+0007><U+0000><U+007F><U+0085>\uFFFD<U+202E>\u2500z");
  EXPECT_EQ(Span(span.text).text, span.text);
  EXPECT_EQ(Span("two\nlines\tand a tab").text, "two<U+000A>lines<U+0009>and a tab");
}

TEST(TableTest, AFilterShowsSomeRowsAndTheCursorCountsThem) {
  Table table = numberedTable(10, 12);
  table.setShown(std::vector<std::uint32_t>{2, 5, 7});
  EXPECT_EQ(table.shownCount(), 3);
  EXPECT_EQ(bodyCells(table), (std::vector<std::string>{"2", "5", "7"}));
  table.update("end");
  EXPECT_EQ(table.cursor(), 2);
  ASSERT_NE(table.selectedRow(), nullptr);
  EXPECT_EQ((*table.selectedRow())[0], "7");
  table.setShown(std::nullopt);
  EXPECT_EQ(table.shownCount(), 10);
}

TEST(TableTest, AShortTableShowsWhatFitsAndNoMore) {
  for (int height : {0, 1, 2, 3, 5}) {
    Table table = numberedTable(10, height);
    EXPECT_EQ(static_cast<int>(table.view().size()), height) << height;
  }
  Table table = numberedTable(10, 3);  // one row under the header
  table.update("down");
  table.update("down");
  EXPECT_EQ(bodyCells(table), std::vector<std::string>{"2"});
}

Viewport viewportWith(int lines, int height) {
  Viewport viewport(10, height);
  Text text;
  for (int i = 0; i < lines; ++i) text.push_back(styled("line " + std::to_string(i), {}));
  viewport.setContent(std::move(text));
  return viewport;
}

TEST(ViewportTest, KeysScrollWithinTheContent) {
  struct Case {
    std::vector<std::string> keys;
    int offset;
  };
  // 50 lines in a window of 10: offsets run from 0 to 40.
  const std::vector<Case> cases = {
      {{"down", "j"}, 2}, {{"j", "k", "up"}, 0}, {{"pgdown"}, 10}, {{"pgdown", "pgup"}, 0}, {{"ctrl+d"}, 5},
      {{"ctrl+d", "ctrl+u"}, 0}, {{"end"}, 40}, {{"G", "j"}, 40}, {{"G", "g"}, 0}, {{"G", "home"}, 0},
      {{"b", "f", "u", "d", " "}, 0},
  };
  for (const Case& c : cases) {
    Viewport viewport = viewportWith(50, 10);
    for (const std::string& key : c.keys) viewport.update(key);
    EXPECT_EQ(viewport.yOffset(), c.offset) << testing::PrintToString(c.keys);
  }
}

TEST(ViewportTest, ViewIsExactlyHeightLinesWrappedOrCutToWidth) {
  Viewport viewport = viewportWith(3, 5);
  viewport.setContent({Line({Span("0123456", mutedStyle), Span("789abc")}), styled("short", {})});
  // Wrapped: the rest of a long line on an indented row, styles kept.
  Text text = viewport.view();
  ASSERT_EQ(text.size(), 5u);
  EXPECT_EQ(text[0].plain(), "0123456789");
  EXPECT_EQ(text[0].spans[0].style, mutedStyle);
  EXPECT_EQ(text[1].plain(), "  abc");
  EXPECT_EQ(text[2].plain(), "short");
  EXPECT_EQ(text[4].plain(), "");
  EXPECT_EQ(viewport.rowCount(), 3);

  // Not wrapped: cut with a mark, and scrolled sideways.
  viewport.setWrap(false);
  text = viewport.view();
  EXPECT_EQ(text[0].plain(), "012345678\u2026");
  EXPECT_EQ(text[1].plain(), "short");
  viewport.update("right");  // as far as the longest line needs
  EXPECT_EQ(viewport.view()[0].plain(), "456789abc");
  viewport.update("left");
  EXPECT_EQ(viewport.xOffset(), 0);
}

TEST(ViewportTest, WrapBreaksAtSpacesAndNeverInsideACharacter) {
  Viewport viewport(12, 10);
  viewport.setContent({styled("attach failed: 5GMM cause #7 (5GS services not allowed)", {}),
                       styled("\u5b9f\u9a13\u5ba4\u5b9f\u9a13\u5ba4\u5b9f", {})});
  std::vector<std::string> rows;
  for (const Line& line : viewport.view())
    if (!line.plain().empty()) rows.push_back(line.plain());
  EXPECT_EQ(rows, (std::vector<std::string>{"attach", "  failed:", "  5GMM cause", "  #7 (5GS", "  services", "  not", "  allowed)",
                                            "\u5b9f\u9a13\u5ba4\u5b9f\u9a13\u5ba4", "  \u5b9f"}));
}

TEST(ViewportTest, AViewAtTheEndFollowsNewLines) {
  Viewport viewport = viewportWith(20, 5);
  EXPECT_EQ(viewport.yOffset(), 0);
  viewport.setContent(viewportWith(30, 5).content());  // not following: stays at the top
  EXPECT_EQ(viewport.yOffset(), 0);
  viewport.scrollToEnd();
  viewport.setContent(viewportWith(40, 5).content());
  EXPECT_EQ(viewport.yOffset(), 35);
  viewport.setHeight(3);  // a prompt takes lines: the last line still shows
  EXPECT_EQ(viewport.yOffset(), 37);
  viewport.update("up");  // scrolled back: no longer followed
  viewport.setContent(viewportWith(50, 3).content());
  EXPECT_EQ(viewport.yOffset(), 36);
}

TEST(ViewportTest, ShorterContentPullsTheOffsetBack) {
  Viewport viewport = viewportWith(50, 10);
  viewport.update("end");
  viewport.setContent({styled("one", {})});
  EXPECT_EQ(viewport.yOffset(), 0);
}

}  // namespace
}  // namespace tui
