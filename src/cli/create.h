#pragma once
/// deployments create and the deploy pipeline.

#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "cli/context.h"
#include "cli/options.h"
#include "core/error.h"

namespace cli {

/// Creates a managed core and, when opts.wait is on, waits for it, verifies
/// the attach test if asked, cleans up as asked and prints the receipt.
core::Status createDeploymentCommand(Context& ctx, const api::Client& client, const options& opts,
                                     const std::vector<std::string>& args);

/// Reads the words after "create" (or "deploy") into a create request.
core::Result<api::CreateDeploymentRequest> readCreateOptions(const std::vector<std::string>& args);

/// Writes the one-line preview of what the request will launch.
void printDeploymentPreview(Output& err, const api::CreateDeploymentRequest& request);

}  // namespace cli
