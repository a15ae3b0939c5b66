/*
 * Wraps an api::Client so that a refused token leads to a new session on the next request. Each
 * request method goes through send, which takes the client from current, sends, and passes any
 * error to note. note marks the token refused only for authentication errors. current then calls
 * the opener under the mutex and swaps in the new client. The client is held by shared pointer, so
 * a request already running keeps the client it started with. After close clears the opener,
 * refusals are still noted, but no session is reopened.
 */
#include "ops/renewing_client.h"

#include <utility>

#include "ops/session.h"

namespace ops {

RenewingClient::RenewingClient(api::Client first, Opener open)
    : client_(std::make_shared<const api::Client>(std::move(first))), open_(std::move(open)) {}

void RenewingClient::close() {
  const std::lock_guard lock(mutex_);
  open_ = nullptr;
}

core::Result<std::shared_ptr<const api::Client>> RenewingClient::current() const {
  // The session is opened under the lock: requests running side by side
  // read the token once, and close() waits for a read under way.
  const std::lock_guard lock(mutex_);
  if (refused_ && open_) {
    core::Result<api::Client> fresh = open_();
    // When the opener fails, `refused_` stays set and the old client stays, so the next request
    // tries to open again.
    if (!fresh) return core::fail(fresh.error());
    client_ = std::make_shared<const api::Client>(std::move(*fresh));
    refused_ = false;
  }
  return client_;
}

void RenewingClient::note(const core::Error& error) const {
  if (!isAuthenticationError(error)) return;
  const std::lock_guard lock(mutex_);
  // Only the flag is set; the failed request's error still goes back to its caller unchanged,
  // without a retry.
  refused_ = true;
}

template <class Call>
auto RenewingClient::send(Call call) const -> decltype(call(std::declval<const api::Client&>())) {
  const std::shared_ptr<const api::Client> client = ZQV_TRY(current());
  auto result = call(*client);
  if (!result) note(result.error());
  return result;
}

core::Result<api::Deployment> RenewingClient::Deployment(const std::string& id) const {
  return send([&](const api::Client& c) { return c.Deployment(id); });
}

core::Result<std::optional<api::DeploymentDetailResponse>> RenewingClient::DeploymentResponseSince(
    const std::string& id, const std::string& updatedAt) const {
  return send([&](const api::Client& c) { return c.DeploymentResponseSince(id, updatedAt); });
}

core::Result<std::vector<api::Event>> RenewingClient::Events(const std::string& id) const {
  return send([&](const api::Client& c) { return c.Events(id); });
}

core::Result<api::DeploymentRows> RenewingClient::ListDeploymentRows() const {
  return send([&](const api::Client& c) { return c.ListDeploymentRows(); });
}

core::Result<api::LogTail> RenewingClient::Logs(const std::string& id) const {
  return send([&](const api::Client& c) { return c.Logs(id); });
}

core::Result<api::Deployment> RenewingClient::Resume(const std::string& id) const {
  return send([&](const api::Client& c) { return c.Resume(id); });
}

core::Result<api::Deployment> RenewingClient::RunAttachTest(const std::string& id) const {
  return send([&](const api::Client& c) { return c.RunAttachTest(id); });
}

core::Result<api::Deployment> RenewingClient::Stop(const std::string& id) const {
  return send([&](const api::Client& c) { return c.Stop(id); });
}

}  // namespace ops
