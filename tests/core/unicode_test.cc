/*
 * Checks decodeUTF8, which returns the code point and byte length found at an offset, and how
 * isPrintable splits visible characters from the rest.
 */
#include "core/unicode.h"

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(DecodeUTF8, ReadsOneCharacterOrNothing) {
  EXPECT_EQ(decodeUTF8("a", 0).codePoint, U'a');
  EXPECT_EQ(decodeUTF8("x\xC3\xA9", 1).codePoint, 0xE9u);
  EXPECT_EQ(decodeUTF8("x\xC3\xA9", 1).length, 2u);
  EXPECT_EQ(decodeUTF8("\xE2\x80\xAE", 0).codePoint, 0x202Eu);
  EXPECT_EQ(decodeUTF8("\xF3\xA0\x80\x81", 0).codePoint, 0xE0001u);
  // A length of 0 means no character was read, for a surrogate just as for a truncated sequence.
  EXPECT_EQ(decodeUTF8("\xED\xA0\x80", 0).length, 0u);  // surrogate
  EXPECT_EQ(decodeUTF8("\xC3", 0).length, 0u);
}

TEST(IsPrintable, LettersMarksNumbersPunctuationSymbolsAndTheASCIISpace) {
  for (char32_t c : {U'a', U'Z', U'0', U'!', U'~', U' ', char32_t{0xE9}, char32_t{0x301}, char32_t{0x65E5},
                     char32_t{0x2020}, char32_t{0x1F680}, char32_t{0xFFFD}, char32_t{0x20AC}}) {
    EXPECT_TRUE(isPrintable(c)) << std::hex << static_cast<unsigned>(c);
  }
  // The rejected list holds controls, separators other than the ASCII space, format characters and
  // 0x110000, one past the last code point.
  for (char32_t c : {char32_t{0x00}, char32_t{0x0A}, char32_t{0x7F}, char32_t{0x85}, char32_t{0xA0},
                     char32_t{0x200B}, char32_t{0x2028}, char32_t{0x2029}, char32_t{0x202E}, char32_t{0x3000},
                     char32_t{0xFEFF}, char32_t{0xE000}, char32_t{0x0378}, char32_t{0xE0001}, char32_t{0x110000}}) {
    EXPECT_FALSE(isPrintable(c)) << std::hex << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace core
