/*
 * Answers environment lookups only from its own map, so a test decides every variable the code
 * under test can see, and set and unset change it between lookups.
 */
#pragma once
/// An environment made of a map, for tests: nothing else is set.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/environment.h"

namespace testing_support {

struct FakeEnvironment final : core::Environment {
  std::map<std::string, std::string, std::less<>> vars;

  FakeEnvironment() = default;
  FakeEnvironment(std::initializer_list<std::pair<const std::string, std::string>> init) : vars(init) {}

  // The std::less<> comparator lets find take the string_view directly, without building a
  // std::string first.
  std::optional<std::string> lookup(std::string_view name) const override {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }
  void set(const std::string& name, const std::string& value) { vars[name] = value; }
  void unset(const std::string& name) { vars.erase(name); }
};

}  // namespace testing_support
