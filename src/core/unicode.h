#pragma once
/// Unicode properties of code points, for the code that quotes or shows
/// text: whether a character is a control, and whether it is printable. The
/// properties come from utf8proc; decoding is in utf8.h.

#include "core/utf8.h"

namespace core {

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
