#pragma once
/// UTF-8 validation shared by everything that escapes, cuts or neutralises text.

#include <cstddef>
#include <string_view>

namespace core {

/// U+FFFD REPLACEMENT CHARACTER in UTF-8: what bytes that are not UTF-8 read as.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

/// The length in bytes of the valid UTF-8 sequence that starts at text[at]
/// (1 for ASCII), or 0 when the bytes there are not valid UTF-8: stray
/// continuation bytes, truncated sequences, overlong forms, UTF-16
/// surrogates and values above U+10FFFF.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at);

}  // namespace core
