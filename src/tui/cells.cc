#include "tui/cells.h"

#include <cwchar>

namespace tui {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

char32_t decodeUtf8(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    ++pos;
    return kReplacement;
  }
  if (pos + length > text.size()) {
    ++pos;
    return kReplacement;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return kReplacement;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += length;
  return cp;
}

std::string sanitize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 0x20 && byte < 0x7F) {  // The common case, byte by byte.
      out += static_cast<char>(byte);
      ++pos;
      continue;
    }
    const char32_t cp = decodeUtf8(text, pos);
    if (cp < 0x20) {
      out += '^';
      out += static_cast<char>(cp + 0x40);
    } else if (cp == 0x7F) {
      out += "^?";
    } else if (cp >= 0x80 && cp < 0xA0) {
      out += "M-^";
      out += static_cast<char>(cp - 0x80 + 0x40);
    } else {
      appendUtf8(out, cp);
    }
  }
  return out;
}

int codePointWidth(char32_t codePoint) {
  if (codePoint < 0x7F) return codePoint < 0x20 ? 0 : 1;
  const int width = ::wcwidth(static_cast<wchar_t>(codePoint));
  // Without a UTF-8 locale wcwidth knows nothing beyond ASCII; one column is
  // the best guess for a printable character then.
  return width < 0 ? 1 : width;
}

int textWidth(std::string_view text) {
  int width = 0;
  std::size_t pos = 0;
  while (pos < text.size()) width += codePointWidth(decodeUtf8(text, pos));
  return width;
}

std::string cutWidth(std::string_view text, int width) {
  int used = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    const int w = codePointWidth(decodeUtf8(text, next));
    if (w > 0 && used + w > width) break;
    used += w;
    pos = next;
  }
  return std::string(text.substr(0, pos));
}

std::string fitWidth(std::string_view text, int width) {
  std::string out = cutWidth(text, width);
  const int used = textWidth(out);
  if (used < width) out.append(static_cast<std::size_t>(width - used), ' ');
  return out;
}

std::string padCodePoints(std::string_view text, std::size_t count) {
  std::size_t points = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    decodeUtf8(text, pos);
    ++points;
  }
  std::string out(text);
  if (points < count) out.append(count - points, ' ');
  return out;
}

std::string expandTabs(std::string_view text) {
  if (text.find('\t') == std::string_view::npos) return std::string(text);
  std::string out;
  int column = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == '\t') {
      const int spaces = 8 - column % 8;
      out.append(static_cast<std::size_t>(spaces), ' ');
      column += spaces;
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    const char32_t cp = decodeUtf8(text, pos);
    out.append(text.substr(start, pos - start));
    column += codePointWidth(cp);
  }
  return out;
}

}  // namespace tui
