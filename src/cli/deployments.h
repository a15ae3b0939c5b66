#pragma once
/// The deployments commands: list, show, logs, events, stop, resume, destroy.

#include <ostream>
#include <vector>

#include "api/client.h"
#include "cli/context.h"
#include "cli/options.h"
#include "core/error.h"

namespace cli {

core::Status deploymentsCommand(Context& ctx, const api::Client& client, const options& opts);
/// The list table; widths count code points and never split a character.
void printDeployments(Context& ctx, const std::vector<api::Deployment>& deployments);

}  // namespace cli
