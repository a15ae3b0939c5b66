#pragma once
/// UTF-8 decoding shared by everything that escapes, cuts or neutralises text:
/// one decoder, so that every part of the program agrees on what is valid.

#include <cstddef>
#include <string_view>

namespace core {

/// U+FFFD REPLACEMENT CHARACTER in UTF-8: what bytes that are not UTF-8 read as.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

/// One character read from UTF-8 text.
struct Decoded {
  char32_t codePoint = 0;
  /// Bytes it took; 0 when the bytes at the position are not valid UTF-8.
  std::size_t length = 0;
};

/// The character that starts at text[at] (at < text.size()). Bytes that are
/// not valid UTF-8 give length 0: stray continuation bytes, truncated
/// sequences, overlong forms, UTF-16 surrogates and values above U+10FFFF.
/// Inline: the JSON reader and the view's cell count call it for every
/// character that is not ASCII.
inline Decoded decodeUTF8(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  std::size_t n;
  char32_t cp;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    cp = lead & 0x07;
  } else {
    return {};
  }
  if (at + n > text.size()) return {};
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (byte(at + k) & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return {};
  }
  return {cp, n};
}

/// The length in bytes of the valid UTF-8 sequence that starts at text[at]
/// (1 for ASCII), or 0 when the bytes there are not valid UTF-8.
inline std::size_t utf8SequenceLength(std::string_view text, std::size_t at) { return decodeUTF8(text, at).length; }

}  // namespace core
