#pragma once
/// The run sequence of one command line.

#include <string>
#include <vector>

#include "api/client.h"
#include "cli/context.h"
#include "config/config.h"
#include "config/token_store.h"
#include "core/error.h"

namespace cli {

/// Every trailing "/" removed, the token as given, the run's transport; fails
/// with the no-token message when the token is empty.
core::Result<api::Client> requireClient(const Context& ctx, const config::Config& config, const std::string& token);

/// The stored token, or the error every command that would send it fails
/// with when it holds anything but visible ASCII: where it came from and how
/// to put it right, never the token itself. An empty token passes.
core::Result<std::string> sendableToken(const config::StoredToken& stored, const core::Environment& env);

/// Parses `args` (without the program name) and runs the command.
core::Status run(const std::vector<std::string>& args, Context& ctx);

}  // namespace cli
