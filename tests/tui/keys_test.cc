/*
 * Feeds raw terminal bytes to KeyParser and checks the inputs it hands back, turned into plain
 * strings by names(). Some tests feed whole sequences at once and some feed one byte at a time.
 * flush() settles whatever is still held, and waiting() tells whether the parser still holds an
 * unfinished sequence. Bracketed pastes come out as a single input whatever they contain, even
 * when split over reads or longer than kMaxPaste.
 */
#include "tui/keys.h"

#include <gtest/gtest.h>

namespace tui {
namespace {

using Keys = std::vector<std::string>;

/// The key names of `inputs`; a paste shows as "paste:" and its text.
Keys names(const std::vector<Input>& inputs) {
  Keys out;
  // The "paste:" prefix keeps a paste of "q" apart from the key "q", so each expectation names the
  // input kind along with its text.
  for (const Input& input : inputs) out.push_back(input.kind == Input::Kind::Paste ? "paste:" + input.text : input.text);
  return out;
}

// Each case is a whole input in one read, so none ends on a prefix and waiting() must be false
// afterwards. An unknown sequence is swallowed whole, leaving only the "x" after it.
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
    // A fresh parser for each case keeps bytes held by one case from leaking into the next.
    KeyParser parser;
    EXPECT_EQ(names(parser.feed(c.bytes)), c.keys);
    EXPECT_FALSE(parser.waiting());
  }
}

TEST(KeyParserTest, LoneEscapeWaitsThenIsEscape) {
  KeyParser parser;
  // From a lone escape alone the parser cannot tell the escape key from the start of a sequence,
  // so feed() holds it back and yields nothing.
  EXPECT_EQ(names(parser.feed("\x1b")), Keys{});
  EXPECT_TRUE(parser.waiting());
  // flush() settles the held byte as the escape key itself.
  EXPECT_EQ(names(parser.flush()), Keys{"esc"});
  EXPECT_FALSE(parser.waiting());
}

TEST(KeyParserTest, SequencesSplitAcrossReadsAreJoined) {
  KeyParser parser;
  const std::string bytes = "\x1b[6~\xe5\xae\x9fq";
  Keys keys;
  // One byte per feed(): the five-byte page-down sequence and the three-byte UTF-8 character must
  // each come out once, and only when their last byte arrives.
  for (char byte : bytes) {
    for (std::string& key : names(parser.feed(std::string(1, byte)))) keys.push_back(std::move(key));
  }
  EXPECT_EQ(keys, (Keys{"pgdown", "\xe5\xae\x9f", "q"}));
  EXPECT_FALSE(parser.waiting());
}

TEST(KeyParserTest, FlushTakesAnUnfinishedSequenceAsItStands) {
  KeyParser parser;
  EXPECT_EQ(names(parser.feed("\x1b[")), Keys{});
  // An unfinished "\x1b[" is settled as escape followed by "[" as an ordinary key.
  EXPECT_EQ(names(parser.flush()), (Keys{"esc", "["}));
  // Two bytes of a three-byte UTF-8 character are held back, waiting for the third.
  EXPECT_EQ(names(parser.feed("\xe5\xae")), Keys{});
  EXPECT_EQ(names(parser.flush()), Keys{});  // half a character names no key
  EXPECT_FALSE(parser.waiting());
}

// Everything between the start marker "\x1b[200~" and the end marker "\x1b[201~" is kept raw,
// including escape sequences, CR LF and ctrl+c. An empty paste still yields one paste input, with
// empty text.
TEST(KeyParserTest, BracketedPasteIsOnePieceAndNeverKeys) {
  struct Case {
    std::string name;
    std::string bytes;
    Keys inputs;
  };
  const std::vector<Case> cases = {
      {"a word", "\x1b[200~usury\x1b[201~", {"paste:usury"}},
      {"keys around it", "s\x1b[200~y\x1b[201~q", {"s", "paste:y", "q"}},
      {"escapes and line breaks inside", "\x1b[200~a\x1b[Ab\r\nc\x03\x1b[201~", {"paste:a\x1b[Ab\r\nc\x03"}},
      {"empty", "\x1b[200~\x1b[201~", {"paste:"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyParser parser;
    EXPECT_EQ(names(parser.feed(c.bytes)), c.inputs);
    EXPECT_FALSE(parser.waiting());
  }
}

TEST(KeyParserTest, APasteSplitAcrossReadsWaitsForItsEnd) {
  const std::string bytes = "\x1b[200~usury\x1b[201~y";
  // Every cut point through the input must give the same result. The start marker is 6 bytes, so
  // from cut 6 on the parser is inside the paste when the feed ends.
  for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    KeyParser parser;
    Keys inputs = names(parser.feed(bytes.substr(0, cut)));
    // Once it has begun, a quiet input does not end a paste: its end marker does.
    if (cut >= 6) {
      for (std::string& input : names(parser.flush())) inputs.push_back(std::move(input));
    }
    for (std::string& input : names(parser.feed(bytes.substr(cut)))) inputs.push_back(std::move(input));
    EXPECT_EQ(inputs, (Keys{"paste:usury", "y"}));
  }
}

TEST(KeyParserTest, AHugePasteIsCutAndStillEnds) {
  KeyParser parser;
  std::vector<Input> inputs = parser.feed("\x1b[200~");
  const std::string chunk(4096, 'x');
  // The 40 chunks add up to 163840 bytes. What these feeds return is dropped, because the paste is
  // delivered only when its end marker arrives.
  for (int i = 0; i < 40; ++i) parser.feed(chunk);
  inputs = parser.feed("\x1b[201~q");
  ASSERT_EQ(inputs.size(), 2u);
  // The text is cut to kMaxPaste, but the parser still finds the end marker and hands the
  // following "q" out as a key.
  EXPECT_EQ(inputs[0].text.size(), KeyParser::kMaxPaste);
  EXPECT_EQ(inputs[1], Input::key("q"));
}

}  // namespace
}  // namespace tui
