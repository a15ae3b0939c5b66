#include "tui/keys.h"

#include <gtest/gtest.h>

namespace tui {
namespace {

using Keys = std::vector<std::string>;

TEST(KeyParserTest, CompleteInput) {
  struct Case {
    std::string name;
    std::string bytes;
    Keys keys;
  };
  const std::vector<Case> cases = {
      {"printable", "qr y", {"q", "r", " ", "y"}},
      {"ctrl+c", "\x03", {"ctrl+c"}},
      {"return", "\r", {"enter"}},
      {"line feed", "\n", {"enter"}},
      {"tab and backspace", "\t\x7f", {"tab", "backspace"}},
      {"ctrl+u and ctrl+d", "\x15\x04", {"ctrl+u", "ctrl+d"}},
      {"arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {"up", "down", "right", "left"}},
      {"application-mode arrows", "\x1bOA\x1bOB", {"up", "down"}},
      {"paging", "\x1b[5~\x1b[6~", {"pgup", "pgdown"}},
      {"home and end", "\x1b[H\x1b[F\x1b[1~\x1b[4~\x1bOH", {"home", "end", "home", "end", "home"}},
      {"modified arrow", "\x1b[1;5A", {"ctrl+up"}},
      {"alt+key", "\x1b" "b", {"alt+b"}},
      {"unknown sequence names no key", "\x1b[99~x", {"x"}},
      {"two-byte UTF-8", "\xc3\xa9", {"\xc3\xa9"}},
      {"four-byte UTF-8", "\xf0\x9f\x98\x80q", {"\xf0\x9f\x98\x80", "q"}},
      {"stray continuation byte is dropped", "\x80q", {"q"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyParser parser;
    EXPECT_EQ(parser.feed(c.bytes), c.keys);
    EXPECT_FALSE(parser.waiting());
  }
}

TEST(KeyParserTest, LoneEscapeWaitsThenIsEscape) {
  KeyParser parser;
  EXPECT_EQ(parser.feed("\x1b"), Keys{});
  EXPECT_TRUE(parser.waiting());
  EXPECT_EQ(parser.flush(), Keys{"esc"});
  EXPECT_FALSE(parser.waiting());
}

TEST(KeyParserTest, SequencesSplitAcrossReadsAreJoined) {
  KeyParser parser;
  const std::string bytes = "\x1b[6~\xe5\xae\x9fq";
  Keys keys;
  for (char byte : bytes) {
    for (std::string& key : parser.feed(std::string(1, byte))) keys.push_back(std::move(key));
  }
  EXPECT_EQ(keys, (Keys{"pgdown", "\xe5\xae\x9f", "q"}));
  EXPECT_FALSE(parser.waiting());
}

TEST(KeyParserTest, FlushTakesAnUnfinishedSequenceAsItStands) {
  KeyParser parser;
  EXPECT_EQ(parser.feed("\x1b["), Keys{});
  EXPECT_EQ(parser.flush(), (Keys{"esc", "["}));
  EXPECT_EQ(parser.feed("\xe5\xae"), Keys{});
  EXPECT_EQ(parser.flush(), Keys{});  // half a character names no key
  EXPECT_FALSE(parser.waiting());
}

}  // namespace
}  // namespace tui
