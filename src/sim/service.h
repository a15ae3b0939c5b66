#pragma once
/// The simulated service: the /api/v1 routes, the deployments they act on,
/// the browser pages and the control endpoints that shape the service's
/// state for tests. One mutex guards the whole state because httplib serves
/// requests from a thread pool.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "sim/auth.h"
#include "sim/deployment.h"
#include "sim/http.h"
#include "sim/lifecycle.h"
#include "sim/options.h"

namespace sim {

class Service {
 public:
  Service(const Options& options, const core::Clock& clock, std::string baseUrl);

  /// Answers one /api/v1 request, token check included.
  Reply handle(const ApiRequest& request);

  /// True when `authorization` carries a token accepted now; counts nothing.
  bool acceptsToken(std::string_view authorization) const;
  /// True when the request needs no token (its /api/v1 path segments name
  /// the device login).
  static bool needsNoToken(const std::vector<std::string>& segments);

  /// GET /device?user_code=X: the approval page of a device login.
  Reply devicePage(std::string_view userCode);
  /// POST /device/approve: the approval from that page.
  Reply approveDevicePage(std::string_view userCode);
  /// GET /dashboard/deployments/{id}.
  Reply dashboardPage(std::string_view id);

  /// Control endpoints: POST /_sim/deployments, /_sim/tokens/expire and /_sim/approve.
  Reply insertDeployment(std::string_view body);
  Reply expireTokens(std::string_view body);
  Reply approveUserCode(std::string_view body);

 private:
  // Requests, with the lock held.
  Reply listDeployments();
  Reply createDeployment(const ApiRequest& request);
  Reply getDeployment(const std::string& id, const ApiRequest& request);
  Reply events(const std::string& id);
  Reply logs(const std::string& id);
  Reply stop(const std::string& id, const ApiRequest& request);
  Reply resume(const std::string& id, const ApiRequest& request);
  Reply attachTest(const std::string& id, const ApiRequest& request);
  Reply destroy(const std::string& id, const ApiRequest& request);

  Deployment* find(std::string_view id);
  std::string nextId();
  void seed(long count);
  void advanceAll();
  int activeCount() const;

  mutable std::mutex mutex_;
  const core::Clock& clock_;
  Auth auth_;
  Lifecycle lifecycle_;
  std::vector<Deployment> deployments_;  // in creation order
  std::uint64_t lastId_ = 0;
};

}  // namespace sim
