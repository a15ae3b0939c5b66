// Device login and the auth commands; see auth.h.
#include "cli/auth.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <utility>

#include "api/address.h"
#include "api/records_json.h"
#include "cli/console.h"
#include "config/files.h"
#include "config/origin.h"
#include "core/json.h"
#include "core/process.h"
#include "core/text.h"

namespace cli {

namespace {

/// Poll interval used when the service offers none (zero or negative).
constexpr std::int64_t kDefaultPollSeconds = 2;
/// The longest pause between polls, whatever the service asks for: a login
/// must not be put to sleep for longer than a user would wait at the screen.
constexpr std::int64_t kMaxPollSeconds = 60;

std::chrono::seconds pollInterval(std::int64_t intervalSeconds) {
  if (intervalSeconds <= 0) return std::chrono::seconds(kDefaultPollSeconds);
  return std::chrono::seconds(std::min(intervalSeconds, kMaxPollSeconds));
}

/// What "auth status" finds; with --json written as a document (document.h).
struct AuthStatusReport {
  std::string apiUrl;
  bool authenticated = false;
  std::optional<api::AuthIdentity> identity;  // only in state "valid"
  std::string sessionState;                   // "valid", "expired" or "missing"
  std::optional<std::string> tokenSource;     // absent without a token
};
template <class V>
void fields(V& v, const AuthStatusReport& r) {
  v.text("apiUrl", r.apiUrl);
  v.boolean("authenticated", r.authenticated);
  v.optional("identity", r.identity);
  v.text("sessionState", r.sessionState);
  v.maybe("tokenSource", r.tokenSource);
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

/// Only web addresses go to the opener: the address comes from the service,
/// and openers happily start file://, custom-scheme or local-path handlers.
bool isWebAddress(std::string_view url) {
  std::string_view rest;
  if (startsWithNoCase(url, "https://")) {
    rest = url.substr(8);
  } else if (startsWithNoCase(url, "http://")) {
    rest = url.substr(7);
  } else {
    return false;
  }
  if (rest.empty()) return false;
  // A real address has no white space or control characters in it.
  return std::none_of(url.begin(), url.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b <= 0x20 || b == 0x7f;
  });
}

}  // namespace

std::vector<std::string> browserCommand(const std::string& url, const core::Environment& env) {
  if (env.get("ZQV_NO_BROWSER") == "1") return {};
  if (!isWebAddress(url)) return {};
#ifdef __APPLE__
  const std::string opener = core::findOnPath("open", env.get("PATH"));
#else
  const std::string opener = core::findOnPath("xdg-open", env.get("PATH"));
#endif
  if (opener.empty()) return {};
  return {opener, url};
}

void openBrowser(const std::string& url, const core::Environment& env) {
  std::vector<std::string> argv = browserCommand(url, env);
  if (argv.empty()) return;
  // The outcome does not matter: the printed address is always the way in.
  (void)core::spawnDetached(argv);
}

std::string stringValue(const std::optional<std::string>& text) { return text.value_or(""); }

core::Result<std::string> deviceLogin(Context& ctx, const config::Config& config, Output& out) {
  // Whatever would keep the token from being stored (a lock or a directory
  // that is not ours, no home directory) is found before the user is sent to
  // approve a login, not after.
  { ZQV_TRY(config::DirectoryLock::acquire(config::configDir(ctx.env))); }
  // A token is stored with the service it came from, so the address must
  // name one plainly (one that is no http(s) URL at all fails at the first
  // request, with the client's own message).
  if (api::checkBaseURL(config.APIURL) && config::originOf(config.APIURL).empty()) {
    return core::fail("API URL \"" + api::maskAddress(config.APIURL) +
                      "\" does not plainly name a service (http:// or https://, a host and an optional port)");
  }

  const api::Client client(config.APIURL, "", ctx.transport);
  const api::DeviceLoginSession session = ZQV_TRY(client.StartDeviceLogin());

  out << "Authorize zqv terminal login\n"
      << "Open: " << out.line(session.VerificationURIComplete) << '\n'
      << "Code: " << out.line(session.UserCode) << '\n'
      << "Expires: " << out.line(session.ExpiresAt) << "\n\n";
  out.flush();

  openBrowser(session.VerificationURIComplete, ctx.env);

  // Fixed once; later answers do not change it.
  const std::chrono::seconds interval = pollInterval(session.IntervalSeconds);
  api::DeviceLoginPoll poll;
  for (;;) {
    ctx.sleeper.sleep(interval);
    api::DeviceLoginPoll answer = ZQV_TRY(client.PollDeviceLogin(session.DeviceCode));
    if (answer.Status == "approved") {
      poll = std::move(answer);
      break;
    }
    out << '.';
    out.flush();
  }

  // An approval without a token would store an empty one and leave the user
  // signed out while the login claims success.
  const std::string token(core::trim(poll.Token.BearerToken));
  if (token.empty()) return core::fail("device login approved but the service sent no token");
  // A token goes into a header of every later request: one that could end
  // or extend that header line is refused here, before anything is stored.
  if (!core::isVisibleASCII(token)) {
    return core::fail("device login approved but the service sent a token with characters a token cannot have; "
                      "nothing was stored");
  }

  std::string store;
  {
    // Another login at the same moment waits here, so config.json and the
    // token always come from the same login.
    const config::DirectoryLock lock = ZQV_TRY(config::DirectoryLock::acquire(config::configDir(ctx.env)));
    store = ZQV_TRY(config::WriteToken(token, config, ctx.env));
  }
  out << "Authenticated. Token stored in " << Verbatim{store} << ".\n";
  out.flush();
  if (!core::isBlank(ctx.env.get("ZQV_API_TOKEN"))) {
    // The environment wins over every stored token: without this the login
    // would look like it worked while every later command still sends the
    // old token.
    ctx.err << "Note: ZQV_API_TOKEN is set, and zqv keeps using it instead of the stored token until it is unset.\n";
    ctx.err.flush();
  }
  return token;
}

core::Status authLogin(Context& ctx, const config::Config& config) {
  ZQV_TRY(deviceLogin(ctx, config, ctx.out));
  return core::ok();
}

core::Status authStatus(Context& ctx, const config::Config& config, const config::StoredToken& token, bool json) {
  AuthStatusReport report;
  report.apiUrl = api::maskAddress(config.APIURL);
  report.sessionState = "missing";
  // A token of another service is no token for this one, and never goes to it.
  const bool elsewhere = !config::tokenToSend(token, config.APIURL);
  if (!token.Source.empty() && !elsewhere) report.tokenSource = token.Source;

  if (!token.Token.empty() && !elsewhere) {
    const api::Client client(config.APIURL, token.Token, ctx.transport);
    core::Result<api::AuthIdentity> identity = client.WhoAmI();
    if (identity) {
      report.identity = std::move(*identity);
      report.sessionState = "valid";
      report.authenticated = true;
    } else if (ops::isAuthenticationError(identity.error())) {
      report.sessionState = "expired";
    } else {
      return core::fail(std::move(identity.error()));
    }
  }

  if (json) return printJSON(ctx.out, report);

  ctx.out << "API: " << Verbatim{report.apiUrl} << '\n';
  if (report.sessionState == "valid") {
    const api::AuthIdentity& id = *report.identity;
    const std::string who = firstNonEmpty({stringValue(id.Email), id.OwnerID});
    ctx.out << "Authenticated via " << Verbatim{token.Source} << " as " << ctx.out.line(who) << ".\n";
  } else if (report.sessionState == "expired") {
    ctx.out << "Session expired.\n";
    if (token.Source == "env") {
      ctx.out << "The refused token comes from ZQV_API_TOKEN: unset it to use the stored login, or set it to a "
                 "valid token.\n";
    }
  } else if (elsewhere) {
    const std::string here = config::originOf(config.APIURL);
    ctx.out << "Not signed in to " << ctx.out.line(here.empty() ? report.apiUrl : here);
    if (!token.Origin.empty()) ctx.out << " (signed in to " << ctx.out.line(token.Origin) << ")";
    ctx.out << '\n';
  } else {
    ctx.out << "Not authenticated.\n";
  }
  ctx.out.flush();
  return core::ok();
}

core::Status authWhoAmI(Context& ctx, const api::Client& client, bool json) {
  const api::AuthIdentity identity = ZQV_TRY(client.WhoAmI());
  if (json) return printJSON(ctx.out, identity);

  const std::string scopes = core::join(identity.Scopes.value_or(std::vector<std::string>{}), ", ");
  ctx.out << "Email: " << ctx.out.line(identity.Email.value_or("-")) << '\n'
          << "Owner: " << ctx.out.line(identity.OwnerID) << '\n'
          << "Auth: " << ctx.out.line(identity.AuthMethod) << '\n'
          << "Scopes: " << ctx.out.line(scopes) << '\n';
  ctx.out.flush();
  return core::ok();
}

core::Status authLogout(Context& ctx) {
  // The stored configuration decides where the token lives; --api-url does not.
  const config::Config config = ZQV_TRY(config::Load(ctx.env));
  {
    // Waits for a login under way; creates no directory that is not there.
    const auto lock = ZQV_TRY(config::DirectoryLock::acquireIfPresent(config::configDir(ctx.env)));
    ZQV_TRY(config::ClearToken(config, ctx.env));
  }
  ctx.out << "Logged out.\n";
  ctx.out.flush();
  return core::ok();
}

core::Result<std::string> deployLoginCheck(Context& ctx, const config::Config& config,
                                           const core::Result<std::string>& token) {
  // Where nobody is there to approve a login (an agent, CI), the run fails
  // at once instead of waiting at a login that no time-out bounds.
  const bool noLogin = ctx.env.get("ZQV_NO_LOGIN") == "1";
  // A token of another service is no token for this one: the login signs in
  // to this one, as it would with none stored.
  if (!token || token->empty()) {
    if (noLogin) return token ? core::fail(std::string(kNoTokenError)) : core::fail(token.error());
    return deviceLogin(ctx, config, ctx.err);
  }

  const api::Client client(config.APIURL, *token, ctx.transport);
  core::Result<api::AuthIdentity> identity = client.WhoAmI();
  if (identity) return *token;
  if (!ops::isAuthenticationError(identity.error()) || noLogin) return core::fail(std::move(identity.error()));
  // Refused tokens from the environment would come back on every later run:
  // the login goes ahead, and says so (deviceLogin).
  return deviceLogin(ctx, config, ctx.err);
}

}  // namespace cli
