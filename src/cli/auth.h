#pragma once
/// Device login and the auth commands.

#include <optional>
#include <ostream>
#include <string>

#include "api/client.h"
#include "cli/context.h"
#include "config/config.h"
#include "config/token_store.h"
#include "core/error.h"

namespace cli {

/// Runs the device login, writing its prompts to `out`; returns the new token.
core::Result<std::string> deviceLogin(Context& ctx, const config::Config& config, std::ostream& out);
core::Status authLogin(Context& ctx, const config::Config& config);
core::Status authStatus(Context& ctx, const config::Config& config, const config::StoredToken& token, bool json);
core::Status authWhoAmI(Context& ctx, const api::Client& client, bool json);
core::Status authLogout(Context& ctx);
/// The login check for deploy: the same token, or a new one from a device
/// login (prompts on ctx.err) when it is missing or refused.
core::Result<std::string> deployLoginCheck(Context& ctx, const config::Config& config, const std::string& token);
/// Shows `url` in a browser unless ZQV_NO_BROWSER is "1"; never waits, never fails.
void openBrowser(const std::string& url);
std::string stringValue(const std::optional<std::string>& text);

}  // namespace cli
