#pragma once
/// Helpers every command shares: confirm, printJSON, firstNonEmpty and the
/// receipt's printer. Service text is made safe for the terminal it is
/// written to by cli::Output.

#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

#include <optional>

#include "api/client.h"
#include "cli/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/text.h"
#include "ops/document.h"
#include "ops/receipt.h"

namespace cli {

using core::firstNonEmpty;
// zqv's documents (ops/document.h) are written as the records are.
using ops::write;

/// Asks "<question> Type yes to continue: " on ctx.out and reads one line of
/// ctx.in; true only for "yes" (trimmed, any letter case).
bool confirm(Context& ctx, std::string_view question);

/// Writes `value` (a record, a document or a JSON value) as indented JSON
/// and a line feed; fails when the stream does, or when a value read while
/// it is written fails to read.
template <class T>
core::Status printJSON(std::ostream& out, const T& value) {
  {
    core::json::Writer w(out, core::json::Style::indented);
    if constexpr (std::is_void_v<decltype(write(w, value))>) {
      write(w, value);
    } else {
      ZQV_TRY(write(w, value));
    }
    if (!w.finish()) return core::fail("write error: standard output");
  }
  out << '\n';
  out.flush();
  if (!out) return core::fail("write error: standard output");
  return core::ok();
}
template <class T>
core::Status printJSON(Output& out, const T& value) {
  return printJSON(out.stream(), value);
}

/// ops::buildDeploymentReceipt, then the receipt printed on ctx.out.
core::Status printDeploymentReceipt(Context& ctx, const api::Client& client, const api::Deployment& deployment,
                                    const std::optional<ops::CleanupRecord>& cleanup = std::nullopt);

}  // namespace cli
