/*
 * Byte-level text helpers: trimming, ASCII case folding, joining, shell quoting, percent-decoding
 * and %q quoting. Only quote reads UTF-8, through decodeUTF8 and isPrintable; the others treat
 * text as plain bytes and change nothing outside ASCII.
 */
#include "core/text.h"

#include <cstdint>

#include "core/unicode.h"

namespace core {

namespace {
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
}  // namespace

std::string_view trim(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool isBlank(std::string_view text) { return trim(text).empty(); }

std::string firstNonEmpty(std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts) {
    if (!isBlank(t)) return std::string(t);
  }
  return {};
}

namespace {
char lowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string toLowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lowerASCII(c);
  return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerASCII(a[i]) != lowerASCII(b[i])) return false;
  }
  return true;
}

std::string join(const std::vector<std::string>& words, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += separator;
    out += words[i];
  }
  return out;
}

bool isVisibleASCII(std::string_view text) {
  for (char c : text) {
    // Bytes 0x80 and above fail one of the two bounds whether char is signed (they compare
    // negative) or unsigned (above 0x7E), so they are always rejected.
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

namespace {
bool isPlainShellByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}
}  // namespace

std::string shellWord(std::string_view word) {
  // An empty word starts out as not plain, so it comes out as '' rather than as nothing, which a
  // shell would drop as a word.
  bool plain = !word.empty();
  for (char c : word) plain = plain && isPlainShellByte(c);
  if (plain) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      // A single quote cannot appear inside single quotes, so this closes the quote, adds an
      // escaped quote and reopens it: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string percentDecode(std::string_view text, Plus plus) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The bound i + 2 < text.size() makes sure both digits are there. "%2F" gives "/", while "%4"
    // at the end or "%zz" is copied as it is.
    if (c == '%' && i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0 && hexDigitValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2]));
      i += 2;
    } else if (c == '+' && plus == Plus::space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

/// The short backslash escapes of %q, or null for other characters.
const char* namedEscape(char32_t c) {
  switch (c) {
    case U'\a': return "\\a";
    case U'\b': return "\\b";
    case U'\f': return "\\f";
    case U'\n': return "\\n";
    case U'\r': return "\\r";
    case U'\t': return "\\t";
    case U'\v': return "\\v";
    default: return nullptr;
  }
}

}  // namespace

std::string quote(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  // Writes the low `digits` hex digits of value, most significant first and zero-padded, so 0x7
  // with 2 digits gives "07".
  auto appendHex = [&](std::string& out, std::uint32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(value >> shift) & 0xF];
  };
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    const core::Decoded d = core::decodeUTF8(text, i);
    if (d.length == 0) {  // a byte that is not valid UTF-8
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(text[i]), 2);
      ++i;
      continue;
    }
    const char32_t c = d.codePoint;
    // Checked before isPrintable because both characters are printable and would otherwise be
    // copied without their backslash.
    if (c == U'"' || c == U'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (core::isPrintable(c)) {
      out.append(text.substr(i, d.length));
    } else if (const char* named = namedEscape(c)) {
      out += named;
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      appendHex(out, c, 2);
    } else if (c < 0x10000) {
      out += "\\u";
      appendHex(out, c, 4);
    } else {
      out += "\\U";
      appendHex(out, c, 8);
    }
    i += d.length;
  }
  out += '"';
  return out;
}

}  // namespace core
