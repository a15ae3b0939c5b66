/*
 * Asks the user to type yes on the context's streams, and prints a deployment receipt as JSON.
 */
#include "cli/console.h"

#include <string>

namespace cli {

namespace {
constexpr std::size_t kMaxAnswerBytes = 65535;
}  // namespace

bool confirm(Context& ctx, std::string_view question) {
  ctx.out << Verbatim{question} << " Type yes to continue: ";
  ctx.out.flush();
  std::string line;
  // End of input or a failed read counts as a no.
  if (!std::getline(ctx.in, line)) return false;
  // Strips the carriage return so CRLF input still matches.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // An over-long answer is refused before trimming.
  if (line.size() > kMaxAnswerBytes) return false;
  return core::equalsIgnoreCase(core::trim(line), "yes");
}

core::Status printDeploymentReceipt(Context& ctx, const api::Client& client, const api::Deployment& deployment,
                                    const std::optional<ops::CleanupRecord>& cleanup) {
  return printJSON(ctx.out, ops::buildDeploymentReceipt(client, deployment, cleanup));
}

}  // namespace cli
