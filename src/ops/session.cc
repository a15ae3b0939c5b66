#include "ops/session.h"

#include <utility>

#include "core/text.h"

namespace ops {

namespace {

constexpr std::string_view kConfigPrefix = "config: ";
constexpr std::string_view kAuthenticationRequired = "AUTHENTICATION_REQUIRED";

}  // namespace

core::Result<api::Client> Session::client() const {
  const std::string sendable = ZQV_TRY(token);
  return requireClient(config, sendable, transport);
}

core::Result<Session> openSession(const core::Environment& env, std::shared_ptr<const api::Transport> transport,
                                  std::string_view apiUrlOverride) {
  auto loaded = config::Load(env);
  if (!loaded) return core::fail(core::wrap(kConfigPrefix, loaded.error()));
  config::Config resolved = std::move(*loaded);
  if (!apiUrlOverride.empty()) resolved.APIURL = std::string(apiUrlOverride);

  // The token step: where the token is found, and whether it may be sent.
  auto stored = config::ReadStoredToken(resolved, env);
  if (!stored) return core::fail(core::wrap("auth: ", stored.error()));
  // A stored token goes only to the service that issued it; for any other
  // base URL there is none (deploy then signs in, auth status says so).
  core::Result<std::string> forService = config::tokenToSend(*stored, resolved.APIURL);
  const bool forThisService = forService.has_value();
  core::Result<std::string> token =
      forThisService ? sendableToken(*stored, env) : core::fail(core::wrap("auth: ", forService.error()));

  return Session{std::move(resolved), std::move(*stored), std::move(token), std::move(transport), forThisService};
}

bool isConfigurationError(const core::Error& error) { return error.message.starts_with(kConfigPrefix); }

core::Result<api::Client> requireClient(const config::Config& config, const std::string& token,
                                        std::shared_ptr<const api::Transport> transport) {
  if (token.empty()) return core::fail(std::string(kNoTokenError));
  // Every token reaching here has passed sendableToken; this keeps a token
  // that could break its header line from ever reaching a client.
  if (!core::isVisibleASCII(token)) return core::fail("auth: the token holds characters a token cannot have");
  return api::Client(config.APIURL, token, std::move(transport));
}

core::Result<std::string> sendableToken(const config::StoredToken& stored, const core::Environment& env) {
  if (core::isVisibleASCII(stored.Token)) return stored.Token;
  constexpr std::string_view kWhat = " holds characters a token cannot have (only visible ASCII is allowed); ";
  std::string where;
  std::string fix;
  if (stored.Source == "env") {
    where = "ZQV_API_TOKEN";
    fix = "set it to the token alone or unset it";
  } else if (stored.Source == "keychain") {
    where = "the token in the keychain";
    fix = "run `zqv auth login` again";
  } else {
    where = "the token file " + config::tokenPath(env);
    fix = "run `zqv auth login` again";
  }
  return core::fail("auth: " + where + std::string(kWhat) + fix);
}

bool isAuthenticationError(const core::Error& error) {
  return error.message.find(kAuthenticationRequired) != std::string::npos;
}

}  // namespace ops
