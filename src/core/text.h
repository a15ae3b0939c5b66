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

std::string join(const std::vector<std::string>& words, std::string_view separator);

}  // namespace core
