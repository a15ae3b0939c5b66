/*
 * Walks the text one UTF-8 character at a time with decodeUTF8. Each invalid byte becomes U+FFFD
 * and is skipped alone, each control or bidirectional override or isolate becomes its "<U+XXXX>"
 * notation, and every other character is copied as its own bytes.
 */
#include "core/terminal_text.h"

#include "core/unicode.h"
#include "core/utf8.h"

namespace core {

namespace {

bool isBidiControl(char32_t cp) { return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069); }

bool isShownByCode(char32_t cp, TerminalLayout layout) {
  if (layout == TerminalLayout::multiLine && (cp == U'\n' || cp == U'\t')) return false;
  return isControl(cp) || isBidiControl(cp);
}

}  // namespace

std::string codePointNotation(char32_t codePoint) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string digits;
  // Digits are prepended from the lowest nibble, and the loop keeps going until at least four are
  // written: 0x1B gives "001B", and 0x1F600 gives "1F600".
  for (char32_t v = codePoint; v != 0 || digits.size() < 4; v >>= 4) digits.insert(digits.begin(), hex[v & 0xF]);
  return "<U+" + digits + ">";
}

std::string terminalText(std::string_view text, TerminalLayout layout) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const Decoded d = decodeUTF8(text, i);
    if (d.length == 0) {
      out += kReplacementCharacter;
      ++i;
      continue;
    }
    if (isShownByCode(d.codePoint, layout)) {
      out += codePointNotation(d.codePoint);
    } else {
      out.append(text.substr(i, d.length));
    }
    i += d.length;
  }
  return out;
}

}  // namespace core
