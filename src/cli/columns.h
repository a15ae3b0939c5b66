#pragma once
/// Fixed-width table cells counted in Unicode code points. A character is
/// never split: a valid UTF-8 sequence counts as one, and every byte that is
/// not part of a valid sequence counts as one on its own.

#include <cstddef>
#include <string>
#include <string_view>

namespace cli {

/// The number of characters in `text`.
std::size_t countCodePoints(std::string_view text);

/// The byte length of the first `count` characters of `text` (all of it when shorter).
std::size_t prefixBytes(std::string_view text, std::size_t count);

/// `text` padded on the right with spaces to at least `width` characters.
std::string padRight(std::string_view text, std::size_t width);

/// The first `width` characters of `text`, padded on the right to `width`.
std::string fitColumn(std::string_view text, std::size_t width);

}  // namespace cli
