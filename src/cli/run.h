#pragma once
/// The run sequence of one command line.

#include <string>
#include <vector>

#include "api/client.h"
#include "cli/context.h"
#include "config/config.h"
#include "core/error.h"

namespace cli {

/// Every trailing "/" removed, the token as given, the run's transport; fails
/// with the no-token message when the token is empty.
core::Result<api::Client> requireClient(const Context& ctx, const config::Config& config, const std::string& token);

/// Parses `args` (without the program name) and runs the command.
core::Status run(const std::vector<std::string>& args, Context& ctx);

}  // namespace cli
