/*
 * Decides, from one deployment record, whether its long-running operation has failed, finished or
 * is still going, and turns the record into a display row. currentOperation picks the operation
 * the record shows, and operationComplete runs the matching test. workUnderWay and coreUp reduce
 * those results to the two flags that rowOf puts in the row.
 */
#include "api/completion.h"

#include <string>

#include "core/text.h"

namespace api {

namespace {

/// The reason a failed job gives: its error, else its message, else nothing.
std::string jobReason(const JobSummary& job) { return core::firstNonEmpty({job.Error, job.Message}); }

// Any other status, including an empty one, counts as not in progress.
bool inProgress(const JobSummary& job) { return job.Status == "queued" || job.Status == "running"; }

}  // namespace

core::Result<bool> runtimeReady(const Deployment& d) {
  // A failed provider job wins over State, so a record already marked ready still reports the
  // failure.
  if (d.ProviderJob && d.ProviderJob->Status == "failed") {
    return core::fail("deployment " + d.ID + " failed at " + d.ProviderJob->Stage + ": " + jobReason(*d.ProviderJob));
  }
  if (d.State == "provider_infrastructure_ready" || d.State == "attach_verified") return true;
  // With no provider job this is false, so the launch reads as still going.
  return d.ProviderJob && d.ProviderJob->Status == "succeeded" && d.ProviderJob->Stage == "provider_infrastructure_ready";
}

core::Result<bool> attachVerified(const Deployment& d) {
  if (d.AttachTestJob && d.AttachTestJob->Status == "failed") {
    return core::fail("deployment " + d.ID + " is ready, but attach verification failed at " + d.AttachTestJob->Stage +
                      ": " + jobReason(*d.AttachTestJob));
  }
  return d.AttachVerified;
}

core::Result<bool> stopped(const Deployment& d) {
  if (d.ProviderJob && d.ProviderJob->Status == "failed") {
    return core::fail("deployment " + d.ID + " stop failed at " + d.ProviderJob->Stage + ": " +
                      jobReason(*d.ProviderJob));
  }
  if (d.ServiceStatus == "stopped") return true;
  return d.ProviderJob && d.ProviderJob->Stage == "stopped";
}

CurrentOperation currentOperation(const Deployment& d) {
  if (d.ServiceStatus == "stopped") return CurrentOperation::Stop;
  // The stopping stage selects Stop before the service status says stopped, so stopped() returns
  // false until the job reaches the stopped stage.
  if (d.ProviderJob && d.ProviderJob->Stage == "stopping_aws_instance") return CurrentOperation::Stop;
  if (d.AttachTestJob && inProgress(*d.AttachTestJob)) return CurrentOperation::Attach;
  return CurrentOperation::Runtime;
}

core::Result<bool> operationComplete(const Deployment& d) {
  switch (currentOperation(d)) {
    case CurrentOperation::Stop: return stopped(d);
    case CurrentOperation::Attach: return attachVerified(d);
    case CurrentOperation::Runtime: break;
  }
  return runtimeReady(d);
}

bool workUnderWay(const Deployment& d) {
  const core::Result<bool> complete = operationComplete(d);
  // A failed test gives an error, which counts as not under way, just as a complete one does.
  return complete.has_value() && !*complete;
}

bool coreUp(const Deployment& d) {
  // For example, a record with service status stopped is not up even if its provider job succeeded
  // at the ready stage.
  if (currentOperation(d) == CurrentOperation::Stop) return false;
  const core::Result<bool> ready = runtimeReady(d);
  return ready.has_value() && *ready;
}

DeploymentRow rowOf(const Deployment& d) {
  return DeploymentRow{d.ID,        d.Name,          d.lifecycle.Label, d.Region,  d.UpdatedAt,
                       d.lifecycle.Tone, workUnderWay(d), d.CreatedAt,      coreUp(d)};
}

}  // namespace api
