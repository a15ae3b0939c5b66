#include "core/json_indent.h"

#include <array>
#include <cstring>

namespace core::json {

namespace {

/// Bytes outside strings that are more than copied.
constexpr std::array<bool, 256> kStructural = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : std::string_view("{}[],:\"")) table[c] = true;
  // kKeyCode must stop a run, because it is replaced by a key and is never copied.
  table[static_cast<unsigned char>(kKeyCode)] = true;
  return table;
}();

/// Bytes inside strings that are more than copied.
constexpr std::array<bool, 256> kInString = [] {
  std::array<bool, 256> table{};
  table['"'] = table['\\'] = true;
  return table;
}();

// Counts the bytes from `at` up to the first stop byte or the end, so 0 means text[at] itself
// needs handling.
std::size_t runOf(std::string_view text, std::size_t at, const std::array<bool, 256>& stops) {
  std::size_t i = at;
  while (i < text.size() && !stops[static_cast<unsigned char>(text[i])]) ++i;
  return i - at;
}

}  // namespace

void Indenter::newline() {
  buffer_ += '\n';
  // Two spaces for each level of nesting.
  buffer_.append(depth_ * 2, ' ');
}

void Indenter::flushIfLarge() {
  // 1 << 16 is 65536 bytes.
  if (buffer_.size() >= (1u << 16)) {
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
  }
}

void Indenter::feed(std::string_view compact) {
  std::size_t i = 0;
  while (i < compact.size()) {
    const char c = compact[i];
    // The newline after '{' or '[' waits one byte, because only the next byte shows whether the
    // container is empty and stays on one line.
    if (opened_) {
      opened_ = false;
      if (c == '}' || c == ']') {  // empty: written as {} or []
        buffer_ += c;
        ++i;
        continue;
      }
      ++depth_;
      newline();
    }
    if (coded_) {
      coded_ = false;
      buffer_ += '"';
      // The index byte selects a key from keys_, and the output is the same as for a quoted key
      // followed by ':'.
      buffer_ += keys_[static_cast<unsigned char>(c)];
      buffer_ += "\": ";
      ++i;
      continue;
    }
    if (inString_) {
      if (escaped_) {
        escaped_ = false;
        buffer_ += c;
        ++i;
        continue;
      }
      const std::size_t run = runOf(compact, i, kInString);
      buffer_.append(compact.substr(i, run));
      i += run;
      // The piece ended inside the string; inString_ stays set, so the next piece continues the
      // string.
      if (i == compact.size()) break;
      buffer_ += compact[i];
      if (compact[i] == '"') inString_ = false;
      else escaped_ = true;
      ++i;
      continue;
    }
    switch (c) {
      case '"':
        inString_ = true;
        buffer_ += c;
        break;
      case '{':
      case '[':
        buffer_ += c;
        opened_ = true;
        break;
      case '}':
      case ']':
        --depth_;
        newline();
        buffer_ += c;
        break;
      case ',':
        buffer_ += ',';
        newline();
        break;
      case ':':
        buffer_ += ": ";
        break;
      case kKeyCode:
        coded_ = true;
        break;
      default: {
        const std::size_t run = runOf(compact, i, kStructural);
        buffer_.append(compact.substr(i, run));
        // continue skips the ++i below, since i already moved past the whole run.
        i += run;
        continue;
      }
    }
    ++i;
  }
  flushIfLarge();
}

bool Indenter::finish() {
  if (!buffer_.empty()) {
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
  }
  return static_cast<bool>(out_);
}

}  // namespace core::json
