#pragma once
/// Small text helpers shared by every subsystem.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace core {

/// Removes leading and trailing ASCII white space (space, \t, \n, \v, \f, \r).
std::string_view trim(std::string_view text);
bool isBlank(std::string_view text);

/// The first text that is not blank, returned untrimmed; empty when none.
std::string firstNonEmpty(std::initializer_list<std::string_view> texts);

/// ASCII letters folded to lower case; other bytes unchanged.
std::string toLowerASCII(std::string_view text);
/// Equal when ASCII letters are compared without regard to case (HTTP header names, schemes).
bool equalsIgnoreCase(std::string_view a, std::string_view b);

std::string join(const std::vector<std::string>& words, std::string_view separator);

/// True when every byte is visible ASCII (0x21..0x7E), which is what a bearer
/// token may hold: nothing that could end or extend a header line.
bool isVisibleASCII(std::string_view text);

/// The value of a hexadecimal digit (either letter case), or -1 for any other character.
constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// What a "+" stands for in percent-encoded text: itself, or a space (query
/// components and form fields).
enum class Plus { plus, space };

/// `text` with every "%XX" (two hexadecimal digits) turned into its byte; a
/// "%" not followed by two hexadecimal digits stays as it is.
std::string percentDecode(std::string_view text, Plus plus = Plus::plus);

/// `word` as one word of a POSIX shell command line: unchanged when it is made
/// only of ASCII letters, digits and "-._" (and is not empty), else in single
/// quotes with each "'" written '\''.
std::string shellWord(std::string_view word);

/// %q: the text in double quotes; the double quote and the backslash escaped, every
/// character that is not printable (core::isPrintable) as \a, \b, \f, \n, \r,
/// \t, \v, \xHH (other C0 controls and DEL), \uHHHH or \UHHHHHHHH, and bytes
/// that are not valid UTF-8 as \xHH.
std::string quote(std::string_view text);

}  // namespace core
