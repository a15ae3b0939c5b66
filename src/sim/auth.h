#pragma once
/// Who may call the API: device logins (start, poll, approval) and the bearer
/// tokens the service accepts, those given on the command line and those
/// that approved logins issued.

#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "sim/http.h"
#include "sim/options.h"

namespace sim {

class Auth {
 public:
  Auth(const Options& options, const core::Clock& clock, std::string baseUrl);

  /// POST /api/v1/auth/device/start.
  Reply startDeviceLogin();
  /// GET /api/v1/auth/device/poll?deviceCode=X.
  Reply pollDeviceLogin(const ApiRequest& request);
  /// GET /api/v1/auth/whoami.
  Reply whoami() const;

  /// True when the Authorization header carries a token that is accepted;
  /// counts the request for the expire-tokens-after fault.
  bool authorized(std::string_view authorization);

  /// True when the Authorization header carries a token accepted now;
  /// counts nothing (the server's look before it reads a request's body).
  bool accepts(std::string_view authorization) const;

  /// True when a login that has not expired waits under `userCode`.
  bool waiting(std::string_view userCode) const;
  /// Approves the login waiting under `userCode`; false when there is none.
  bool approve(std::string_view userCode);

  /// Refuses `token` from now on.
  void expire(std::string_view token);
  /// Refuses every token known now.
  void expireAll();

 private:
  struct DeviceLogin {
    std::string userCode;
    std::chrono::steady_clock::time_point expiresAt;
    long pendingPolls = 0;
    bool approved = false;
  };

  std::string randomHex(std::size_t bytes);
  std::string randomUserCode();

  const core::Clock& clock_;
  std::string baseUrl_;
  long loginInterval_;
  std::optional<long> autoApprove_;
  std::optional<long> expireTokensAfter_;
  bool noEmail_;
  std::random_device random_;  // the system source: device codes and tokens must be unguessable
  std::map<std::string, DeviceLogin> logins_;  // by device code
  std::vector<std::string> tokens_;
  long authenticatedRequests_ = 0;
  bool tokensExpiredByFault_ = false;
};

}  // namespace sim
