/*
 * Test helpers for the interactive view. screen flattens a rendered Text into trimmed lines, and
 * deployment, stopping and stoppedOne build running, stopping and stopped records. FakeClient
 * answers each api call with a preset result and logs the call under one mutex. The list read can
 * be held open with holdList and release, while two waits let a test see that read start and
 * finish from another thread.
 */
#pragma once
/// Shared by the interactive view's tests: records to script with, a scripted
/// apiClient that records the calls it receives, and screens read as text.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/client.h"
#include "tui/styles.h"

namespace tui_test {

/// The screen as plain text with the padding on the right removed, so that
/// expectations read like the screen.
inline std::string screen(const tui::Text& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string line = text[i].plain();
    // On an all-space line, find_last_not_of gives npos, and npos + 1 wraps to 0, so that line
    // becomes empty.
    line.erase(line.find_last_not_of(' ') + 1);
    // Lines are joined with newlines and no newline follows the last, so the text has one line per
    // screen row.
    if (i > 0) out += '\n';
    out += line;
  }
  return out;
}

inline api::Deployment deployment(std::string id, std::string name, std::string label = "Ready") {
  api::Deployment d;
  d.ID = std::move(id);
  d.Name = std::move(name);
  d.Region = "us-east-1";
  d.Provider = "aws-cli";
  d.State = "provider_infrastructure_ready";
  // The same instant as the wall clock Screen80 sets.
  d.UpdatedAt = "2024-05-01T10:00:00.000Z";
  d.lifecycle.Label = std::move(label);
  d.lifecycle.Detail = "Core is running";
  d.endpoints.AMFN2 = "10.0.1.10:38412";
  d.endpoints.UPFN3 = "10.0.1.10:2152";
  return d;
}

/// A deployment whose instance is being stopped: work under way.
inline api::Deployment stopping(std::string id, std::string name) {
  api::Deployment d = deployment(std::move(id), std::move(name), "Stopping");
  d.State = "stopping";
  d.ServiceStatus = "stopping";
  // A running provider job marks the work as under way.
  d.ProviderJob = api::JobSummary{"running", "stopping_aws_instance", "Stopping the instance", ""};
  return d;
}

/// The same deployment once stopped: settled.
inline api::Deployment stoppedOne(std::string id, std::string name) {
  api::Deployment d = deployment(std::move(id), std::move(name), "Stopped");
  d.State = "stopped";
  d.ServiceStatus = "stopped";
  // Five minutes after the other records' time, so the stopped record is the newer one.
  d.UpdatedAt = "2024-05-01T10:05:00.000Z";
  d.ProviderJob = api::JobSummary{"succeeded", "stopped", "Instance stopped", ""};
  return d;
}

inline api::DeploymentRow row(std::string id, std::string name, std::string label = "Ready") {
  return api::rowOf(deployment(std::move(id), std::move(name), std::move(label)));
}

class FakeClient final : public api::apiClient {
 public:
  // Returned unchanged on every call; a test sets each one, to a value or an error, before the
  // call.
  core::Result<api::Deployment> deploymentResult = deployment("dep-1", "lab-1");
  core::Result<std::vector<api::Event>> eventsResult = std::vector<api::Event>{};
  core::Result<api::DeploymentRows> listResult = api::DeploymentRows{};
  core::Result<api::LogTail> logsResult = api::LogTail{};
  core::Result<api::Deployment> actionResult = deployment("dep-1", "lab-1");
  /// Answers of the conditional read, one per call; "no change" when none is left.
  mutable std::deque<core::Result<std::optional<api::DeploymentDetailResponse>>> sinceResults;

  // Copies the log under the lock, so a test can read it while calls run on another thread.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  /// Makes the list read wait until release(); reports when it has started.
  void holdList() {
    std::lock_guard lock(mutex_);
    holdList_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    holdList_ = false;
    // Wakes the held list read and any waiting test.
    changed_.notify_all();
  }
  bool waitUntilListStarted(std::chrono::seconds limit) const {
    std::unique_lock lock(mutex_);
    // Returns false if the limit passes first. The flag stays set afterwards, so a later wait
    // returns at once.
    return changed_.wait_for(lock, limit, [&] { return listStarted_; });
  }
  bool waitUntilListFinished(std::chrono::seconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return listFinished_; });
  }

  core::Result<api::Deployment> Deployment(const std::string& id) const override {
    record("Deployment " + id);
    return deploymentResult;
  }
  core::Result<std::optional<api::DeploymentDetailResponse>> DeploymentResponseSince(
      const std::string& id, const std::string& updatedAt) const override {
    // record takes the mutex itself and std::mutex is not recursive, so the call is logged before
    // the lock is taken here.
    record("DeploymentResponseSince " + id + " " + updatedAt);
    std::lock_guard lock(mutex_);
    // With the queue empty, the result succeeds and holds an empty optional.
    if (sinceResults.empty()) return std::optional<api::DeploymentDetailResponse>{};
    auto result = sinceResults.front();
    sinceResults.pop_front();
    return result;
  }
  core::Result<std::vector<api::Event>> Events(const std::string& id) const override {
    record("Events " + id);
    return eventsResult;
  }
  core::Result<api::DeploymentRows> ListDeploymentRows() const override {
    record("ListDeployments");
    std::unique_lock lock(mutex_);
    // The flag is set and waiters notified before the hold, so waitUntilListStarted sees the read
    // begin even while it is held.
    listStarted_ = true;
    changed_.notify_all();
    // Blocks while holdList_ is set; the wait releases the mutex so that release() can take it.
    changed_.wait(lock, [&] { return !holdList_; });
    auto result = listResult;
    // The flags are never reset, so the waits report on the first list read only.
    listFinished_ = true;
    changed_.notify_all();
    return result;
  }
  core::Result<api::LogTail> Logs(const std::string& id) const override {
    record("Logs " + id);
    return logsResult;
  }
  core::Result<api::Deployment> Resume(const std::string& id) const override {
    record("Resume " + id);
    return actionResult;
  }
  core::Result<api::Deployment> RunAttachTest(const std::string& id) const override {
    record("RunAttachTest " + id);
    return actionResult;
  }
  core::Result<api::Deployment> Stop(const std::string& id) const override {
    record("Stop " + id);
    return actionResult;
  }

 private:
  // Every override logs through here, as the method name and its arguments joined by spaces.
  void record(std::string call) const {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  // These members are mutable so that the const overrides can log calls and set the flags.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable std::vector<std::string> calls_;
  mutable bool holdList_ = false;
  mutable bool listStarted_ = false;
  mutable bool listFinished_ = false;
};

}  // namespace tui_test
