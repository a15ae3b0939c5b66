#include "cli/columns.h"

#include "core/utf8.h"

namespace cli {

namespace {

/// The length in bytes of the character that starts `text`: the length of a
/// valid UTF-8 sequence, or 1 for a byte that does not start one.
std::size_t characterLength(std::string_view text) {
  if (static_cast<unsigned char>(text[0]) < 0x80) return 1;
  std::size_t n = core::utf8SequenceLength(text, 0);
  return n == 0 ? 1 : n;
}

}  // namespace

std::size_t prefixBytes(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size(); ++n) at += characterLength(text.substr(at));
  return at;
}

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
