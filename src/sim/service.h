#pragma once
/// The simulated service: deployments and their lifecycle, device logins and
/// bearer tokens. Everything the HTTP layer needs is a method returning a
/// Reply; one mutex guards the whole state because httplib serves requests
/// from a thread pool.
///
/// Lifecycles advance lazily: each request first moves the deployments it
/// touches forward to the present (scaled) time, so no background thread runs.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "sim/options.h"
#include "sim/record.h"

namespace sim {

/// One HTTP reply, independent of the server library.
struct Reply {
  int status = 200;
  std::string body;
  // With a charset, so that httplib leaves the body uncompressed: it would
  // otherwise brotli-compress a multi-megabyte list for tens of seconds.
  std::string contentType = "application/json; charset=utf-8";
  std::string location;  // set for redirects
};

/// {"code": code, "message": message} with `status`.
Reply errorReply(int status, std::string_view code, std::string_view message);

/// An /api/v1 request, already split up by the HTTP layer.
struct ApiRequest {
  std::string method;
  std::vector<std::string> segments;  // decoded path segments after /api/v1
  std::map<std::string, std::string> query;  // decoded query parameters
  std::string body;
  std::string authorization;  // the Authorization header, as sent
  std::string remoteAddr;
};

/// A scheduled step of a long operation, at `at` simulated seconds from its start.
struct Step {
  double at;
  std::string_view status;
  std::string_view stage;
  std::string_view message;
};

enum class Operation { none, launch, resume, attach, stop };

/// The schedule of an operation (empty for none).
const std::vector<Step>& schedule(Operation operation);

class Service {
 public:
  Service(const Options& options, const core::Clock& clock, std::string baseUrl);

  /// Answers one /api/v1 request, token check included.
  Reply handle(const ApiRequest& request);

  /// The approval page of a device login, and its approval.
  Reply devicePage(std::string_view userCode);
  Reply approveDevicePage(std::string_view userCode);
  /// The read-only dashboard page of one deployment.
  Reply dashboardPage(std::string_view id);

  /// Control endpoints.
  Reply insertDeployment(std::string_view body);
  Reply expireTokens(std::string_view body);
  Reply approveUserCode(std::string_view body);

 private:
  struct Deployment {
    Record record;
    // Derived from the record by refresh() after every change, so that a
    // list of thousands does not re-read every record.
    std::string id;
    bool active = false;
    bool stopped = false;
    std::vector<std::string> events;  // raw JSON objects
    std::vector<std::string> logLines;
    bool simulate = true;
    Operation operation = Operation::none;
    std::chrono::steady_clock::time_point operationStart;
    std::size_t stepsApplied = 0;
    bool halted = false;  // stalled by a fault; waits for nothing
  };

  struct DeviceLogin {
    std::string userCode;
    std::chrono::steady_clock::time_point expiresAt;
    long pendingPolls = 0;
    bool approved = false;
  };

  // Requests, with the lock held.
  Reply startDeviceLogin();
  Reply pollDeviceLogin(const ApiRequest& request);
  Reply whoami() const;
  Reply listDeployments();
  Reply createDeployment(const ApiRequest& request);
  Reply getDeployment(const std::string& id, const ApiRequest& request);
  Reply events(const std::string& id);
  Reply logs(const std::string& id);
  Reply stop(const std::string& id, const ApiRequest& request);
  Reply resume(const std::string& id, const ApiRequest& request);
  Reply attachTest(const std::string& id, const ApiRequest& request);
  Reply destroy(const std::string& id, const ApiRequest& request);

  bool authorized(std::string_view authorization);
  Deployment* find(std::string_view id);
  std::string nextId();
  /// A new change time stamp, strictly later (as text) than every earlier one.
  std::string stamp();
  std::string randomHex(std::size_t bytes);
  std::string randomUserCode();

  void seed(long count);
  Deployment newDeployment(std::string id, std::string name);
  void advance(Deployment& d);
  void advanceAll();
  void start(Deployment& d, Operation operation);
  void applyStep(Deployment& d, Operation operation, const Step& step);
  void failStep(Deployment& d, Operation operation, const Step& step);
  void note(Deployment& d, std::string_view source, std::string_view stage, std::string_view message);
  void resumeInPlace(Deployment& d);
  void inferOperation(Deployment& d);
  bool isActive(const Deployment& d) const;
  void refresh(Deployment& d) const;
  int activeCount() const;
  Reply deploymentReply(int status, const Deployment& d) const;

  mutable std::mutex mutex_;
  Options options_;
  const core::Clock& clock_;
  std::string baseUrl_;
  std::random_device random_;  // the system source: device codes and tokens must be unguessable
  std::vector<Deployment> deployments_;  // in creation order
  std::uint64_t lastId_ = 0;
  std::int64_t lastStampMs_ = 0;
  std::string lastChange_;
  std::map<std::string, DeviceLogin> logins_;  // by device code
  std::vector<std::string> tokens_;
  long authenticatedRequests_ = 0;
  bool tokensExpiredByFault_ = false;
};

/// Percent-decoding; `plusIsSpace` for query components and form fields.
std::string percentDecode(std::string_view text, bool plusIsSpace);
/// Splits "a=1&b=2" into decoded pairs (a later key replaces an earlier one).
std::map<std::string, std::string> parseQuery(std::string_view query);
/// Escapes text for HTML element content and attribute values.
std::string escapeHtml(std::string_view text);

}  // namespace sim
