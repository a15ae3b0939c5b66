#pragma once
/// The deployment list replies read one deployment at a time, so that a list
/// of any length costs little more than its bytes: the commands that print
/// every deployment never hold the decoded list.

#include <functional>
#include <string>

#include "api/records.h"
#include "api/records_json.h"
#include "core/error.h"
#include "core/json.h"

namespace api {

/// The list reply of the commands that print every deployment as JSON. It is
/// checked whole when it arrives and read again one deployment at a time as
/// it is written, so a list of any length costs little more than its bytes.
class DeploymentListReader {
 public:
  using Visit = std::function<core::Status(const Deployment&)>;
  /// The reply without its deployments: updatedAt, counts, and a list that
  /// is empty, or absent when the reply had none.
  const DeploymentListResponse& head() const { return head_; }
  /// Calls `visit` with each deployment in the service's order.
  core::Status forEach(const Visit& visit) const;

 private:
  friend core::Status decodeReply(std::string& body, DeploymentListReader& out);
  std::string body_;
  DeploymentListResponse head_;
  std::size_t lists_ = 0;  // "deployments" keys in the reply; a repeated key keeps the last
};
core::Status decodeReply(std::string& body, DeploymentListReader& out);
/// Writes the list reply, reading its deployments as they are written.
core::Status write(core::json::Writer& w, const DeploymentListReader& list);

/// Takes the deployments of a list reply one at a time while the reply is
/// read, without their free-form fields (which are checked all the same).
/// Each "deployments" key starts a list that replaces any list before it.
/// The reply may still turn out malformed after some deployments came.
struct DeploymentSink {
  std::function<void()> startList;
  std::function<core::Status(const Deployment&)> deployment;
  /// Optional: the rest of the reply (updatedAt, counts), once it was read whole.
  std::function<void(const DeploymentListResponse&)> finished = nullptr;
};
struct DeploymentListSink {
  const DeploymentSink& sink;
};
core::Status decodeReply(std::string& body, DeploymentListSink& out);

}  // namespace api
