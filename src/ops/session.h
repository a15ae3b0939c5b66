#pragma once
/// A session: what one run of zqv, or one call of a zqv-mcp tool, works
/// with: the resolved configuration, the stored token and the client made
/// from them. Opened by openSession alone, so that the command line and the
/// tool server read the configuration and the token the same way.

#include <memory>
#include <string>
#include <string_view>

#include "api/client.h"
#include "api/transport.h"
#include "config/config.h"
#include "config/token_store.h"
#include "core/environment.h"
#include "core/error.h"

namespace ops {

/// The error of a command that needs a token and finds none.
inline constexpr std::string_view kNoTokenError = "auth: no token found; run `zqv auth login`";

struct Session {
  /// The configuration with the run's --api-url in force.
  config::Config config;
  /// The token as the token store found it (empty when there is none).
  config::StoredToken stored;
  /// The token as it may be sent, or the error of every request that would
  /// send it: a stored token of another service (config::tokenToSend), or a
  /// token that cannot travel in a header (sendableToken).
  core::Result<std::string> token;
  /// Every client of the session sends through this transport.
  std::shared_ptr<const api::Transport> transport;
  /// False when the stored token was issued by another service than the
  /// base URL in force: for this one there is none, and it is never sent.
  bool forThisService = true;

  /// The session's client: fails with kNoTokenError without a token, or
  /// with the token's own error.
  core::Result<api::Client> client() const;
};

/// Loads the configuration (an error: "config: %w"), lets `apiUrlOverride`
/// (when not empty) replace its base URL, and reads the stored token (an
/// error: "auth: %w"). A token that cannot be sent does not fail the
/// session: only what would send it (Session::token).
core::Result<Session> openSession(const core::Environment& env, std::shared_ptr<const api::Transport> transport,
                                  std::string_view apiUrlOverride);

/// True for an error of openSession's configuration step.
bool isConfigurationError(const core::Error& error);

/// The client for `config`'s base URL and `token` (every trailing "/"
/// removed from the base URL); fails with kNoTokenError when the token is
/// empty, and refuses a token that could break its header line.
core::Result<api::Client> requireClient(const config::Config& config, const std::string& token,
                                        std::shared_ptr<const api::Transport> transport);

/// The stored token, or the error every command that would send it fails
/// with when it holds anything but visible ASCII: where it came from and how
/// to put it right, never the token itself. An empty token passes.
core::Result<std::string> sendableToken(const config::StoredToken& stored, const core::Environment& env);

/// True when the service refused the token (its AUTHENTICATION_REQUIRED),
/// wherever in the error's text the code stands.
bool isAuthenticationError(const core::Error& error);

}  // namespace ops
