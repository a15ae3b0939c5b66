#pragma once
/// operations wait and attach run.

#include "api/client.h"
#include "cli/context.h"
#include "cli/options.h"
#include "core/error.h"

namespace cli {

core::Status operationsCommand(Context& ctx, const api::Client& client, const options& opts);
core::Status attachCommand(Context& ctx, const api::Client& client, const options& opts);

}  // namespace cli
