#pragma once
/// Unsigned numbers in as few bytes as they need (seven bits a byte, the
/// high bit set on every byte but the last): the lengths in front of texts
/// kept back to back in one buffer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace core {

inline void appendVarint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>(0x80 | (v & 0x7F));
    v >>= 7;
  }
  out += static_cast<char>(v);
}

/// The number at `at` in `in`, which appendVarint wrote; moves `at` past it.
inline std::uint64_t readVarint(std::string_view in, std::size_t& at) {
  std::uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(in[at++]);
    v |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if (byte < 0x80) return v;
  }
}

/// Appends `text` after its length.
inline void appendSized(std::string& out, std::string_view text) {
  appendVarint(out, text.size());
  out.append(text);
}

/// The text at `at`, which appendSized wrote; moves `at` past it.
inline std::string_view readSized(std::string_view in, std::size_t& at) {
  const auto size = static_cast<std::size_t>(readVarint(in, at));
  std::string_view text = in.substr(at, size);
  at += size;
  return text;
}

}  // namespace core
