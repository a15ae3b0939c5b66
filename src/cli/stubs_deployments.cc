// Placeholder until the deployments commands land; replace this file.
#include "cli/create.h"
#include "cli/deployments.h"
#include "cli/operations.h"

namespace cli {
core::Status deploymentsCommand(Context&, const api::Client&, const options&) { return core::fail("deployments commands are not available yet"); }
void printDeployments(Context&, const std::vector<api::Deployment>&) {}
core::Status createDeploymentCommand(Context&, const api::Client&, const options&, const std::vector<std::string>&) { return core::fail("create is not available yet"); }
}  // namespace cli
