#include "cli/columns.h"

namespace cli {

namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

/// The length in bytes of the character that starts `text`: the length of a
/// valid UTF-8 sequence, or 1 for a byte that does not start one.
std::size_t characterLength(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 1;
  }
  if (text.size() < length) return 1;
  if (byte(1) < low || byte(1) > high) return 1;
  for (std::size_t i = 2; i < length; ++i) {
    if (!isContinuation(byte(i))) return 1;
  }
  return length;
}

/// The byte length of the first `count` characters of `text` (all of it when shorter).
std::size_t prefixBytes(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size(); ++n) at += characterLength(text.substr(at));
  return at;
}

}  // namespace

std::size_t countCodePoints(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at += characterLength(text.substr(at))) ++count;
  return count;
}

std::string padRight(std::string_view text, std::size_t width) {
  std::string out(text);
  std::size_t count = countCodePoints(text);
  if (count < width) out.append(width - count, ' ');
  return out;
}

std::string fitColumn(std::string_view text, std::size_t width) {
  return padRight(text.substr(0, prefixBytes(text, width)), width);
}

}  // namespace cli
