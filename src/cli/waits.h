#pragma once
/// Waiting for a deployment's long-running operation from the client's side.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "api/client.h"
#include "api/completion.h"
#include "cli/context.h"
#include "core/error.h"

namespace cli {

/// A completion test: an error when the operation failed, true when it has
/// finished well, false while it goes on.
using CompletionTest = std::function<core::Result<bool>(const api::Deployment&)>;

/// The last record seen, and how the wait ended (ok on success).
struct WaitResult {
  api::Deployment deployment;
  core::Status status;
};

WaitResult waitForDeployment(Context& ctx, const api::Client& client, api::Deployment deployment,
                             std::chrono::nanoseconds timeout, const CompletionTest& done);
WaitResult waitForRuntime(Context& ctx, const api::Client& client, api::Deployment deployment,
                          std::chrono::nanoseconds timeout);
WaitResult waitForAttach(Context& ctx, const api::Client& client, api::Deployment deployment,
                         std::chrono::nanoseconds timeout);
WaitResult waitForStopped(Context& ctx, const api::Client& client, api::Deployment deployment,
                          std::chrono::nanoseconds timeout);

// The three completion tests, shared with the interactive view.
using api::attachVerified;
using api::runtimeReady;
using api::stopped;

/// The stage text of a progress line.
std::string deploymentStage(const api::Deployment& d);
/// True when the provisioning worker is judged stale at wall-clock time `now`.
bool staleProvisioningJob(const api::Deployment& d, std::chrono::system_clock::time_point now);
/// RFC 3339 time stamp with optional fractional seconds and "Z" or a numeric offset.
core::Result<std::chrono::system_clock::time_point> parseRFC3339(std::string_view text);

}  // namespace cli
