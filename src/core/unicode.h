#pragma once
/// Code points and their Unicode properties, for the code that quotes or
/// shows text: decoding one character of UTF-8, and whether a character is
/// printable. The properties come from utf8proc.

#include <cstddef>
#include <string_view>

namespace core {

/// One character read from UTF-8 text.
struct Decoded {
  char32_t codePoint = 0;
  /// Bytes it took; 0 when the bytes at the position are not valid UTF-8.
  std::size_t length = 0;
};

/// The character that starts at text[at] (at < text.size()). Invalid bytes
/// (see utf8SequenceLength) give length 0.
Decoded decodeUTF8(std::string_view text, std::size_t at);

/// A C0 control, DEL or a C1 control (U+0080..U+009F): what a terminal acts
/// on instead of showing.
constexpr bool isControl(char32_t codePoint) {
  return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
}

/// Printable as the %q verb counts it: letters, marks, numbers, punctuation,
/// symbols and the ASCII space. Other spaces, line and paragraph separators,
/// controls, format characters, private-use and unassigned code points are not.
bool isPrintable(char32_t codePoint);

}  // namespace core
