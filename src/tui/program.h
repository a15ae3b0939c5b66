#pragma once
/// Runs the interactive view in the terminal's alternate screen until the user quits.

#include <memory>

#include "api/client.h"
#include "core/environment.h"
#include "core/error.h"

namespace tui {

/// Background requests share ownership of the client, so a request still
/// running when the user quits never outlives it.
core::Status runInteractive(std::shared_ptr<const api::apiClient> client, const core::Environment& env);

}  // namespace tui
