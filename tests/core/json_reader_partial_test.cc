// The reader on a text that arrives in pieces: whatever the pieces, it hands
// out the same tokens and the same errors, at the same offsets, as on the
// whole text.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json_reader.h"

namespace core::json {
namespace {

std::string describe(Reader& r, Token t) {
  switch (t) {
    case Token::beginObject: return "{ ";
    case Token::endObject: return "} ";
    case Token::beginArray: return "[ ";
    case Token::endArray: return "] ";
    case Token::key: return "k:" + std::string(r.text()) + " ";
    case Token::string: return "s:" + std::string(r.text()) + " ";
    case Token::number: return "n:" + std::string(r.text()) + " ";
    case Token::boolean: return r.flag() ? "t " : "f ";
    case Token::null: return "z ";
    case Token::end: return "end";
  }
  return "?";
}

/// One token, or after the key "skip" the key and its value skipped.
Result<std::string> unit(Reader& r) {
  const Token t = ZQV_TRY(r.next());
  std::string out = describe(r, t);
  if (t == Token::key && r.text() == "skip") {
    ZQV_TRY(r.skip(ZQV_TRY(r.next())));
    out += "(skipped) ";
  }
  return out;
}

/// The tokens of the whole text, or the tokens up to the error and
/// "! message @offset".
std::string whole(std::string_view text) {
  Reader r(text, Rest::ignored);
  std::string out;
  for (;;) {
    auto u = unit(r);
    if (!u) return out + "! " + u.error().message + " @" + std::to_string(r.offset());
    out += *u;
    if (*u == "end") return out;
  }
}

/// The same, with the text given `piece` bytes at a time. Bytes before the
/// last token read are dropped, so every token is read in a fresh buffer.
std::string arriving(std::string_view text, std::size_t piece) {
  std::size_t given = std::min(piece, text.size());
  std::size_t dropped = 0;
  std::string window(text.substr(0, given));
  Reader r(window, Rest::ignored, given == text.size() ? Input::complete : Input::partial);
  std::string out;
  for (;;) {
    const Reader::Mark before = r.mark();
    auto t = unit(r);
    if (!t && r.starved()) {
      EXPECT_LT(given, text.size()) << "starved on the whole text";
      r.rewind(before);
      const std::size_t keep = r.offset();
      given = std::min(given + piece, text.size());
      window = std::string(text.substr(keep, given - keep));  // a new buffer each time
      dropped = keep;
      r.resume(window, dropped, given == text.size() ? Input::complete : Input::partial);
      continue;
    }
    if (!t) return out + "! " + t.error().message + " @" + std::to_string(r.offset());
    out += *t;
    if (*t == "end") return out;
  }
}

TEST(ReaderArriving, SameTokensAndErrorsWhereverThePiecesEnd) {
  const std::string texts[] = {
      R"({"deployments":[{"id":"dep-1","name":"lab","n":-12.5e-3,"ok":true,"no":false,"x":null}],"counts":{"a":1}})",
      R"(["esc\"aped\\\/\b\f\n\r\t","\u00e9\u20ac","\ud83d\ude80","\ud800","\ud800\u0041","\udc00x"])",
      "[\"caf\xC3\xA9\",\"\xF0\x9F\x9A\x80\",\"bad\xFF\",\"cut\xE2\x82\",\"\xED\xA0\x80\"]",
      "{\"k\xC3\xA9y\":\"\xE2\x82\xAC\"}",
      "[0,-0,1,12345678901234567890,1.5,1e5,1E+5,2e-5,-0.0e0,123]",
      "[true,false,null]",
      "  { \"a\" : [ 1 , 2 ] , \"b\" : { } , \"c\" : [ ] }  trailing text",
      "12345",
      "true",
      "nullx",
      "[1,2",
      "{\"a\":",
      "[\"open",
      "[\"\\u12",
      "[tru",
      "[-]",
      "[1.]",
      "[1e]",
      "{\"a\" 1}",
      "[1 2]",
      "[\"a\x01\"]",
      "[\"\\x\"]",
      "{\"a\":1,}",
      "{\"a\":1}{\"b\"",
      "[1e999]",
      "[1e-999]",
      R"({"skip":{"a":[1,"x\u0041",{"b":null}],"c":"\ud800"},"after":1})",
      R"({"skip":"plain","skip":[[[]]],"after":[true]})",
      R"({"skip":{"a":[1,}})",
      R"({"skip":{"a":"cut)",
  };
  for (const std::string& text : texts) {
    const std::string want = whole(text);
    for (std::size_t piece : {1, 2, 3, 5, 7, 64}) {
      EXPECT_EQ(arriving(text, piece), want) << text << " in pieces of " << piece;
    }
  }
}

TEST(ReaderArriving, ANumberOrLiteralAtTheEndWaitsForTheNextByte) {
  std::string window = "[12";
  Reader r(window, Rest::ignored, Input::partial);
  ASSERT_EQ(*r.next(), Token::beginArray);
  const Reader::Mark m = r.mark();
  EXPECT_FALSE(r.next());
  EXPECT_TRUE(r.starved());
  r.rewind(m);
  window = "[1234]";
  r.resume(window, 0, Input::partial);
  auto t = r.next();
  ASSERT_TRUE(t);
  EXPECT_EQ(r.text(), "1234");
}

}  // namespace
}  // namespace core::json
