// Placeholder until the interactive view lands; replace this file.
#include "tui/program.h"

namespace tui {
core::Status runInteractive(const api::apiClient&) { return core::fail("interactive view is not available yet"); }
}  // namespace tui
