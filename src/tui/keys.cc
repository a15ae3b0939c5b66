/*
 * Decodes terminal input incrementally. KeyParser keeps unconsumed bytes in buffer_; feed appends
 * to it and drain calls parseOne repeatedly, which handles escape sequences (CSI, SS3, Alt plus a
 * key) and passes other bytes to parsePlain for control names and UTF-8 characters. A parse that
 * returns nullopt stops the loop and leaves its bytes for the next feed, unless final (from flush)
 * forces a decision. The paste start marker sets pasting_, during which takePaste copies bytes
 * into paste_, up to kMaxPaste, until the end marker, and then emits one Paste input.
 */
#include "tui/keys.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

#include "core/unicode.h"

namespace tui {

namespace {

/// One parsed key: its name (empty for input that names no key) and the
/// number of bytes it took. nullopt means more bytes are needed.
struct Parsed {
  std::string name;
  std::size_t length = 0;
};

// The markers around a bracketed paste. The start marker stands in the name
// of a parsed key, where no real key name can hold an escape character.
constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

// Other control bytes map to letters: 3 gives 'a' + 2, "ctrl+c"; both line feed and carriage
// return count as enter.
std::string controlName(unsigned char byte) {
  switch (byte) {
    case 0: return "ctrl+@";
    case 9: return "tab";
    case 10:
    case 13: return "enter";
    case 27: return "esc";
    case 28: return "ctrl+\\";
    case 29: return "ctrl+]";
    case 30: return "ctrl+^";
    case 31: return "ctrl+_";
    case 127: return "backspace";
    default: return std::string("ctrl+") + static_cast<char>('a' + byte - 1);
  }
}

std::string modifierPrefix(int modifier) {
  // xterm encodes modifiers as 1 + (shift 1 | alt 2 | ctrl 4).
  if (modifier < 2) return "";
  // For example modifier 5 leaves bits 4, "ctrl+"; modifier 6 leaves bits 5, "ctrl+shift+".
  const int bits = modifier - 1;
  std::string prefix;
  if (bits & 4) prefix += "ctrl+";
  if (bits & 2) prefix += "alt+";
  if (bits & 1) prefix += "shift+";
  return prefix;
}

// The number before ';' picks the key and the one after is the modifier; from_chars leaves the
// defaults (0 and 1) when a part is not a number. "1;5" with 'C' gives "ctrl+right"; "5" with '~'
// gives "pgup".
std::string csiName(std::string_view params, char final) {
  int first = 0;
  int modifier = 1;
  const std::size_t semicolon = params.find(';');
  const std::string_view head = params.substr(0, semicolon);
  std::from_chars(head.data(), head.data() + head.size(), first);
  if (semicolon != std::string_view::npos) {
    const std::string_view tail = params.substr(semicolon + 1);
    std::from_chars(tail.data(), tail.data() + tail.size(), modifier);
  }
  std::string base;
  switch (final) {
    case 'A': base = "up"; break;
    case 'B': base = "down"; break;
    case 'C': base = "right"; break;
    case 'D': base = "left"; break;
    case 'H': base = "home"; break;
    case 'F': base = "end"; break;
    // shift+tab ignores any modifier number.
    case 'Z': return "shift+tab";
    case '~':
      switch (first) {
        case 1: case 7: base = "home"; break;
        case 2: base = "insert"; break;
        case 3: base = "delete"; break;
        case 4: case 8: base = "end"; break;
        case 5: base = "pgup"; break;
        case 6: base = "pgdown"; break;
        // The function-key numbers have gaps: 15 gives f5, 17 gives f6, 23 gives f11, 24 gives
        // f12.
        case 11: case 12: case 13: case 14: case 15: base = "f" + std::to_string(first - 10); break;
        case 17: case 18: case 19: case 20: case 21: base = "f" + std::to_string(first - 11); break;
        case 23: case 24: base = "f" + std::to_string(first - 12); break;
        // An unknown number names no key, so the sequence is consumed without input.
        default: return "";
      }
      break;
    default: return "";
  }
  return modifierPrefix(modifier) + base;
}

std::string ss3Name(char final) {
  switch (final) {
    case 'A': return "up";
    case 'B': return "down";
    case 'C': return "right";
    case 'D': return "left";
    case 'H': return "home";
    case 'F': return "end";
    case 'P': return "f1";
    case 'Q': return "f2";
    case 'R': return "f3";
    case 'S': return "f4";
    default: return "";
  }
}

// Expects at least one byte; drain calls it only with bytes left.
std::optional<Parsed> parsePlain(std::string_view in, bool final) {
  const auto byte = static_cast<unsigned char>(in[0]);
  if (byte < 0x20 || byte == 0x7F) return Parsed{controlName(byte), 1};
  if (byte < 0x80) return Parsed{std::string(1, static_cast<char>(byte)), 1};
  // The lead byte gives the length: 110xxxxx needs 2, 1110xxxx 3, 11110xxx 4, and anything else (a
  // continuation byte or invalid lead) 1.
  const std::size_t need = (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3 : (byte & 0xF8) == 0xF0 ? 4 : 1;
  if (in.size() < need && !final) {
    // Wait for the rest of the character unless what came already is broken.
    bool continuation = true;
    for (std::size_t i = 1; i < in.size(); ++i) continuation &= (static_cast<unsigned char>(in[i]) & 0xC0) == 0x80;
    // A lone "\xC3" waits for more; "\xC3A" is already broken, so it is decoded now and yields no
    // key.
    if (continuation) return std::nullopt;
  }
  const core::Decoded decoded = core::decodeUTF8(in, 0);
  if (decoded.length == 0) return Parsed{"", 1};  // a stray byte names no key
  const std::size_t pos = decoded.length;
  if (core::isControl(decoded.codePoint)) return Parsed{"", pos};  // neither does a C1 control
  return Parsed{std::string(in.substr(0, pos)), pos};
}

std::optional<Parsed> parseOne(std::string_view in, bool final) {
  if (static_cast<unsigned char>(in[0]) != 0x1B) return parsePlain(in, final);
  // A lone ESC may begin a sequence, so it waits unless the input has gone quiet.
  if (in.size() == 1) return final ? std::optional<Parsed>(Parsed{"esc", 1}) : std::nullopt;
  if (in[1] == '[') {
    // Parameter and intermediate bytes run until a final byte in 0x40–0x7E. "\x1b[1;5C" ends at
    // index 5 with parameters "1;5", giving "ctrl+right" over 6 bytes.
    for (std::size_t i = 2; i < in.size(); ++i) {
      const auto c = static_cast<unsigned char>(in[i]);
      if (c == '~' && in.substr(2, i - 2) == "200") return Parsed{std::string(kPasteStart), i + 1};
      if (c >= 0x40 && c <= 0x7E) return Parsed{csiName(in.substr(2, i - 2), static_cast<char>(c)), i + 1};
      // Any other byte ends the sequence: everything before it is dropped, and the byte itself is
      // parsed next.
      if (c < 0x20 || c > 0x3F) return Parsed{"", i};  // broken sequence: drop it
    }
    // An unfinished sequence at flush yields "esc" for its ESC alone, and the following bytes are
    // parsed as ordinary keys.
    return final ? std::optional<Parsed>(Parsed{"esc", 1}) : std::nullopt;
  }
  if (in[1] == 'O') {
    if (in.size() < 3) return final ? std::optional<Parsed>(Parsed{"esc", 1}) : std::nullopt;
    return Parsed{ss3Name(in[2]), 3};
  }
  // Two ESCs give "esc" for the first; the second is parsed on the next round.
  if (in[1] == 0x1B) return Parsed{"esc", 1};
  // Escape then a key: the key with Alt held.
  const std::optional<Parsed> inner = parsePlain(in.substr(1), final);
  if (!inner) return std::nullopt;
  // When the byte after ESC names no key, the ESC stands alone.
  if (inner->name.empty()) return Parsed{"esc", 1};
  return Parsed{"alt+" + inner->name, inner->length + 1};
}

}  // namespace

// The end marker is 6 bytes, so without it a 10-byte buffer yields 5 bytes and keeps 5 in case
// they start the marker. Bytes beyond kMaxPaste are still removed from the buffer, just not kept.
bool KeyParser::takePaste(std::vector<Input>& out) {
  const std::size_t end = buffer_.find(kPasteEnd);
  // Without the end marker, keep back what could be its first bytes.
  const std::size_t take = end != std::string::npos                 ? end
                           : buffer_.size() > kPasteEnd.size() - 1 ? buffer_.size() - (kPasteEnd.size() - 1)
                                                                    : 0;
  if (paste_.size() < kMaxPaste) paste_.append(buffer_, 0, std::min(take, kMaxPaste - paste_.size()));
  if (end == std::string::npos) {
    buffer_.erase(0, take);
    return false;
  }
  buffer_.erase(0, end + kPasteEnd.size());
  // exchange leaves paste_ empty for the next paste.
  out.push_back(Input::paste(std::exchange(paste_, {})));
  pasting_ = false;
  return true;
}

std::vector<Input> KeyParser::drain(bool final) {
  std::vector<Input> inputs;
  std::size_t pos = 0;
  while (true) {
    // Consumed bytes are erased first so takePaste sees the paste from the start of the buffer.
    if (pasting_) {
      buffer_.erase(0, pos);
      pos = 0;
      if (!takePaste(inputs)) return inputs;
    }
    if (pos >= buffer_.size()) break;
    const std::optional<Parsed> parsed = parseOne(std::string_view(buffer_).substr(pos), final);
    if (!parsed) break;
    pos += parsed->length;
    // The marker can be told apart from key names because no real key name contains an escape
    // byte.
    if (parsed->name == kPasteStart) {
      pasting_ = true;
    } else if (!parsed->name.empty()) {
      inputs.push_back(Input::key(parsed->name));
    }
  }
  buffer_.erase(0, pos);
  return inputs;
}

std::vector<Input> KeyParser::feed(std::string_view bytes) {
  buffer_.append(bytes);
  return drain(false);
}

// During a paste, flush stays non-final, so the paste keeps waiting for its end marker.
std::vector<Input> KeyParser::flush() { return drain(!pasting_); }

}  // namespace tui
