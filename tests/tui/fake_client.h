#pragma once
/// A scripted apiClient that records the calls it receives.

#include <mutex>
#include <string>
#include <vector>

#include "api/client.h"

namespace tui_test {

inline api::Deployment deployment(std::string id, std::string name, std::string label = "Ready") {
  api::Deployment d;
  d.ID = std::move(id);
  d.Name = std::move(name);
  d.Region = "us-east-1";
  d.Provider = "aws-cli";
  d.UpdatedAt = "2024-05-01T10:00:00.000Z";
  d.lifecycle.Label = std::move(label);
  d.lifecycle.Detail = "Core is running";
  d.endpoints.AMFN2 = "10.0.1.10:38412";
  d.endpoints.UPFN3 = "10.0.1.10:2152";
  return d;
}

inline api::DeploymentRow row(std::string id, std::string name, std::string label = "Ready") {
  return api::rowOf(deployment(std::move(id), std::move(name), std::move(label)));
}

class FakeClient final : public api::apiClient {
 public:
  core::Result<api::Deployment> deploymentResult = deployment("dep-1", "lab-1");
  core::Result<std::vector<api::Event>> eventsResult = std::vector<api::Event>{};
  core::Result<std::vector<api::DeploymentRow>> listResult = std::vector<api::DeploymentRow>{};
  core::Result<api::LogTail> logsResult = api::LogTail{};
  core::Result<api::Deployment> actionResult = deployment("dep-1", "lab-1");

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  core::Result<api::Deployment> Deployment(const std::string& id) const override {
    record("Deployment " + id);
    return deploymentResult;
  }
  core::Result<std::vector<api::Event>> Events(const std::string& id) const override {
    record("Events " + id);
    return eventsResult;
  }
  core::Result<std::vector<api::DeploymentRow>> ListDeploymentRows() const override {
    record("ListDeployments");
    return listResult;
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
  void record(std::string call) const {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  mutable std::vector<std::string> calls_;
};

}  // namespace tui_test
