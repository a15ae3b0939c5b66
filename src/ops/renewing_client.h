#pragma once
/// A client for a long-lived face (the interactive view) that outlives the
/// token it started with: once the service refuses the token, the next
/// request opens the session again, and so reads the stored token again
/// (after `zqv auth login` in another shell), under the same rule as the
/// first time: a stored token goes only to the service that issued it.

#include <functional>
#include <memory>
#include <mutex>

#include "api/client.h"
#include "core/error.h"

namespace ops {

class RenewingClient final : public api::apiClient {
 public:
  /// Opens a client as the first one was opened: openSession for the same
  /// base URL, then Session::client().
  using Opener = std::function<core::Result<api::Client>()>;

  RenewingClient(api::Client first, Opener open);

  /// No session is opened from now on; the client in use stays. For the
  /// end of the face that owns the opener: requests still running after it
  /// never call into what the opener refers to.
  void close();

  core::Result<api::Deployment> Deployment(const std::string& id) const override;
  core::Result<std::optional<api::DeploymentDetailResponse>> DeploymentResponseSince(
      const std::string& id, const std::string& updatedAt) const override;
  core::Result<std::vector<api::Event>> Events(const std::string& id) const override;
  core::Result<api::DeploymentRows> ListDeploymentRows() const override;
  core::Result<api::LogTail> Logs(const std::string& id) const override;
  core::Result<api::Deployment> Resume(const std::string& id) const override;
  core::Result<api::Deployment> RunAttachTest(const std::string& id) const override;
  core::Result<api::Deployment> Stop(const std::string& id) const override;

 private:
  /// The client to send with: a new one when the last token was refused.
  /// A session that cannot be opened now (no token stored any more, say)
  /// is the request's error, and the next request tries again.
  core::Result<std::shared_ptr<const api::Client>> current() const;
  /// Notes a refusal of the token, so that the next request reads it again.
  void note(const core::Error& error) const;

  template <class Call>
  auto send(Call call) const -> decltype(call(std::declval<const api::Client&>()));

  mutable std::mutex mutex_;
  mutable std::shared_ptr<const api::Client> client_;
  mutable bool refused_ = false;
  Opener open_;
};

}  // namespace ops
