#pragma once
/// The command line: the options record, the option scan and the durations.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/text.h"

namespace cli {

struct options {
  bool json = false;
  bool yes = false;
  bool wait = false;
  bool verifyAttach = false;
  std::chrono::nanoseconds timeout = std::chrono::minutes(30);
  std::string cleanup = "keep";
  std::string apiURL;
  std::vector<std::string> args;
};

core::Result<options> parseOptions(const std::vector<std::string>& args);

/// Reads a duration such as 30m, 1h30m, 1.5h, 250ms, -5s or "0".
core::Result<std::chrono::nanoseconds> parseDuration(std::string_view text);

/// %q (core::quote).
using core::quote;

/// The usage text, byte for byte.
extern const std::string_view kUsage;

}  // namespace cli
