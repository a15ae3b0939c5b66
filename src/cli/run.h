#pragma once
/// The run sequence of one command line.

#include <string>
#include <vector>

#include "cli/context.h"
#include "core/error.h"

namespace cli {

/// Parses `args` (without the program name) and runs the command: the
/// session (configuration, token and client) is opened by ops::openSession.
core::Status run(const std::vector<std::string>& args, Context& ctx);

}  // namespace cli
