#include "cli/console.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "core/utf8.h"

namespace cli {

namespace {
constexpr std::size_t kMaxAnswerBytes = 65535;
}  // namespace

bool confirm(Context& ctx, std::string_view question) {
  ctx.out << question << " Type yes to continue: ";
  ctx.out.flush();
  std::string line;
  if (!std::getline(ctx.in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > kMaxAnswerBytes) return false;
  return core::equalsIgnoreCase(core::trim(line), "yes");
}

std::string neutralize(std::string_view text, bool keepNewlines) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      if ((c == '\n' && keepNewlines) || c == '\t') {
        out += static_cast<char>(c);
      } else {
        out += '^';
        out += c == 0x7F ? '?' : static_cast<char>(c + 0x40);
      }
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Multi-byte: keep valid UTF-8, show C1 controls by code, replace stray bytes.
    std::size_t n = core::utf8SequenceLength(text, i);
    bool valid = n != 0;
    if (!valid) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      ++i;
      continue;
    }
    if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      static const char* hex = "0123456789ABCDEF";
      unsigned char cp = static_cast<unsigned char>(text[i + 1]);
      out += "<U+00";
      out += hex[cp >> 4];
      out += hex[cp & 0xF];
      out += '>';
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

}  // namespace cli
