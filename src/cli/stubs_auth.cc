// Placeholder until the auth commands land; replace this file.
#include "cli/auth.h"

namespace cli {
namespace { core::Status notYet() { return core::fail("auth commands are not available yet"); } }
// Each auth command here returns a failed status with a fixed message and reads nothing from its
// arguments, so run() hands that failure back unchanged.
core::Result<std::string> deviceLogin(Context&, const config::Config&, std::ostream&) { return core::fail("device login is not available yet"); }
core::Status authLogin(Context&, const config::Config&) { return notYet(); }
core::Status authStatus(Context&, const config::Config&, const config::StoredToken&, bool) { return notYet(); }
core::Status authWhoAmI(Context&, const api::Client&, bool) { return notYet(); }
core::Status authLogout(Context&) { return notYet(); }
// Hands the token back unchanged, so deploy goes on with whatever run() read from the session.
core::Result<std::string> deployLoginCheck(Context&, const config::Config&, const std::string& token) { return token; }
void openBrowser(const std::string&) {}
// An absent text reads as the empty string.
std::string stringValue(const std::optional<std::string>& text) { return text.value_or(""); }
}  // namespace cli
