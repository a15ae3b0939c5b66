#pragma once
/// Runs the interactive view in the terminal's alternate screen until the user quits.

#include "api/client.h"
#include "core/error.h"

namespace tui {

core::Status runInteractive(const api::apiClient& client);

}  // namespace tui
