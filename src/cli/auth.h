#pragma once
/// Device login and the auth commands. deviceLogin, authStatus and
/// deployLoginCheck make the client they need for config.APIURL themselves,
/// sending through ctx.transport; authWhoAmI is handed its client.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "cli/context.h"
#include "config/config.h"
#include "config/token_store.h"
#include "core/error.h"
#include "ops/session.h"

namespace cli {

/// Runs the device login, writing its prompts to `out`; returns the new
/// token, once stored.
core::Result<std::string> deviceLogin(Context& ctx, const config::Config& config, Output& out);
/// `auth login`: the device login, its prompts on ctx.out.
core::Status authLogin(Context& ctx, const config::Config& config);
/// `auth status`: whether the service still takes `token`, as text or
/// (with `json`) as a document.
core::Status authStatus(Context& ctx, const config::Config& config, const config::StoredToken& token, bool json);
/// `auth whoami`: who `client` is signed in as.
core::Status authWhoAmI(Context& ctx, const api::Client& client, bool json);
/// `auth logout`: removes the stored token, wherever the stored
/// configuration keeps it.
core::Status authLogout(Context& ctx);
/// The error of a command that needs a token and finds none.
using ops::kNoTokenError;

/// The login check for deploy: the same token, or a new one from a device
/// login (prompts on ctx.err) when it is missing or refused. `token` is an
/// error when the stored token belongs to another service: that counts as
/// missing. With ZQV_NO_LOGIN set to "1" there is no login: a missing token
/// fails with kNoTokenError (or the error of the other service's token) and
/// a refused one with the service's error.
core::Result<std::string> deployLoginCheck(Context& ctx, const config::Config& config,
                                           const core::Result<std::string>& token);
/// Shows `url` in a browser unless ZQV_NO_BROWSER is "1"; never waits, never
/// fails. Only http:// and https:// addresses are handed on.
void openBrowser(const std::string& url, const core::Environment& env);
/// The opener command for `url`, or empty when nothing should be started:
/// ZQV_NO_BROWSER is "1", the address is not http(s), or no opener exists.
std::vector<std::string> browserCommand(const std::string& url, const core::Environment& env);
std::string stringValue(const std::optional<std::string>& text);

}  // namespace cli
