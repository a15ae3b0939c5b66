#pragma once
/// deployments create and the deploy pipeline.

#include <string>
#include <vector>

#include "api/client.h"
#include "cli/context.h"
#include "cli/options.h"
#include "core/error.h"

namespace cli {

core::Status createDeploymentCommand(Context& ctx, const api::Client& client, const options& opts,
                                     const std::vector<std::string>& args);

}  // namespace cli
