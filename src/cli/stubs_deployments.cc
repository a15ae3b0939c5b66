// Placeholder until the deployments commands land; replace this file.
#include "cli/operations.h"

namespace cli {
}  // namespace cli
