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

}  // namespace core
