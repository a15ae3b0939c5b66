#include "core/environment.h"

#include <cstdlib>

namespace core {

// The one place that reads the process environment (child processes are
// handed it whole, see process.cc). Nothing in zqv changes it, so reading it
// from several threads is safe.
std::optional<std::string> ProcessEnvironment::lookup(std::string_view name) const {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace core
