/*
 * Runs each deployment's long operations as fixed schedules of steps, with offsets in scenario
 * seconds. Lifecycle moves a deployment forward lazily: only advance applies steps, and every
 * action calls it first, so checks see the current state. Each applied step rewrites the record's
 * job, state, serviceStatus and lifecycle label. It then records an event and a log line through
 * note, which stamps updatedAt and calls refresh. The failStage setting fails an operation at a
 * named stage, and stallStage halts it there. inferOperation rebuilds the progress from a record's
 * jobs, and ChangeStamps gives the strictly increasing timestamps used in the record, events and
 * log lines.
 */
#include "sim/lifecycle.h"

#include <algorithm>

namespace sim {

namespace {

// note keeps only the newest 60 log lines. Events are never trimmed.
constexpr std::size_t kLogLines = 60;

// A step whose status is "succeeded" ends its operation in applyStep, so each schedule's last
// entry must be the only succeeded one. With a timeScale of 10, the 300-second launch finishes
// after 30 real seconds.
const std::vector<Step> kLaunch = {
    {0, "queued", "queued", "Launch queued"},
    {10, "running", "creating_network", "Creating VPC, subnet and security group in us-east-1"},
    {40, "running", "launching_aws_instance", "Launching t3.small in us-east-1"},
    {120, "running", "installing_core", "Installing the 5G core (minimal-sa-lab)"},
    {240, "running", "checking_hosted_status", "Checking hosted core status"},
    {300, "succeeded", "provider_infrastructure_ready", "Core is ready"},
};
const std::vector<Step> kResume = {
    {0, "queued", "queued", "Resume queued"},
    {5, "running", "launching_aws_instance", "Starting the stopped t3.small instance in us-east-1"},
    {60, "running", "checking_hosted_status", "Checking hosted core status"},
    {120, "succeeded", "provider_infrastructure_ready", "Core is ready"},
};
const std::vector<Step> kAttach = {
    {0, "queued", "queued", "Attach test queued"},
    {5, "running", "starting_ueransim", "Starting UERANSIM gNB and UE"},
    {20, "running", "registering_ue", "Registering UE imsi-001010000000001"},
    {40, "running", "establishing_pdu_session", "Establishing PDU session"},
    {60, "succeeded", "attach_verified", "UE attached and PDU session established"},
};
const std::vector<Step> kStop = {
    {0, "running", "stopping_aws_instance", "Stopping the t3.small instance"},
    {60, "succeeded", "stopped", "Instance stopped; storage retained"},
};
const std::vector<Step> kNone;

bool underWay(const std::optional<Job>& job) { return job && (job->status == "queued" || job->status == "running"); }

}  // namespace

const std::vector<Step>& schedule(Operation operation) {
  switch (operation) {
    case Operation::launch: return kLaunch;
    case Operation::resume: return kResume;
    case Operation::attach: return kAttach;
    case Operation::stop: return kStop;
    case Operation::none: break;
  }
  return kNone;
}

std::string ChangeStamps::next() {
  using namespace std::chrono;
  std::int64_t ms = duration_cast<milliseconds>(clock_.wallNow().time_since_epoch()).count();
  // Timestamps never repeat or go backwards. Two calls in the same millisecond, say 1000, give
  // 1000 and 1001, and a wall clock that steps back still moves forward by one.
  ms = std::max(ms, lastMs_ + 1);
  lastMs_ = ms;
  latest_ = formatTimestamp(system_clock::time_point(milliseconds(ms)));
  return latest_;
}

Lifecycle::Lifecycle(const core::Clock& clock, Settings settings)
    : clock_(clock), settings_(std::move(settings)), stamps_(clock) {}

void Lifecycle::launch(Deployment& d) { start(d, Operation::launch); }

core::Status Lifecycle::stop(Deployment& d) {
  advance(d);
  auto job = d.record.job("providerJob");
  // A failed stop is not refused by the next check, so it can be started again.
  if (d.record.text("serviceStatus") == "stopped" || (job && job->stage == "stopped")) {
    return core::fail("deployment " + d.id + " is already stopped");
  }
  if (job && job->stage == "stopping_aws_instance" && job->status != "failed") {
    return core::fail("deployment " + d.id + " is already stopping");
  }
  start(d, Operation::stop);
  return core::ok();
}

core::Status Lifecycle::resume(Deployment& d) {
  advance(d);
  auto job = d.record.job("providerJob");
  if (underWay(job) && job->stage == "stopping_aws_instance") {
    return core::fail("deployment " + d.id + " is stopping; resume it once stopped");
  }
  // Any other provider job under way is left running. The call only logs the resume and rewinds
  // the timing of the current operation.
  if (underWay(job)) {
    resumeInPlace(d);
    return core::ok();
  }
  bool stopped = d.record.text("serviceStatus") == "stopped" || (job && job->stage == "stopped");
  bool failed = job && job->status == "failed";
  // A ready deployment, or one whose provider job has not started, is refused. Only a stopped or
  // failed one is launched again.
  if (!stopped && !failed) return core::fail("deployment " + d.id + " is already running");
  d.record.setBool("attachVerified", false);
  d.record.setRaw("verification", "null");
  start(d, Operation::resume);
  return core::ok();
}

core::Status Lifecycle::attachTest(Deployment& d) {
  advance(d);
  std::string state = d.record.text("state");
  bool ready = state == "provider_infrastructure_ready" || state == "attach_verified";
  if (!ready || underWay(d.record.job("providerJob"))) return core::fail("deployment " + d.id + " is not ready");
  if (underWay(d.record.job("attachTestJob"))) return core::fail("an attach test is already running on " + d.id);
  d.record.setBool("attachVerified", false);
  // A rerun from "attach_verified" starts over from the ready state, and its earlier verification
  // is cleared.
  d.record.setText("state", "provider_infrastructure_ready");
  d.record.setRaw("verification", "null");
  start(d, Operation::attach);
  return core::ok();
}

void Lifecycle::note(Deployment& d, std::string_view source, std::string_view stage, std::string_view message) {
  std::string at = stamps_.next();
  d.record.setText("updatedAt", at);
  d.events.push_back(eventJson(at, source, stage, message));
  d.logLines.push_back(logLine(at, source, stage, message));
  // Trims from the front, so the lines kept are always the newest kLogLines in their original
  // order.
  if (d.logLines.size() > kLogLines) d.logLines.erase(d.logLines.begin(), d.logLines.end() - kLogLines);
  refresh(d);
}

void Lifecycle::applyStep(Deployment& d, Operation operation, const Step& step) {
  Record& r = d.record;
  bool last = step.status == "succeeded";
  Job job{std::string(step.status), std::string(step.stage), std::string(step.message), ""};
  switch (operation) {
    case Operation::launch:
    case Operation::resume:
      r.setJob("providerJob", job);
      if (last) {
        r.setText("state", "provider_infrastructure_ready");
        r.setText("serviceStatus", "running");
        r.setRaw("endpoints", endpointsJson(true));
        r.setRaw("providerReceipt", receiptJson(r.text("id")));
        r.setRaw("lifecycle", lifecycleJson("Ready", "Core running; attach test not run yet", "success"));
      } else {
        bool launch = operation == Operation::launch;
        r.setText("state", launch ? "provisioning" : "resuming");
        r.setText("serviceStatus", launch ? "provisioning" : "starting");
        r.setRaw("lifecycle", lifecycleJson(launch ? "Launching" : "Resuming", step.message, "progress"));
      }
      note(d, "provider", step.stage, step.message);
      break;
    case Operation::attach:
      r.setJob("attachTestJob", job);
      if (last) {
        r.setBool("attachVerified", true);
        r.setText("state", "attach_verified");
        r.setRaw("verification", verificationJson());
        r.setRaw("lifecycle", lifecycleJson("Attach verified", step.message, "success"));
      } else {
        r.setRaw("lifecycle", lifecycleJson("Testing attach", step.message, "progress"));
      }
      note(d, "attach-test", step.stage, step.message);
      break;
    case Operation::stop:
      r.setJob("providerJob", job);
      if (last) {
        r.setText("state", "stopped");
        r.setText("serviceStatus", "stopped");
        r.setRaw("endpoints", endpointsJson(false));
        r.setRaw("lifecycle", lifecycleJson("Stopped", step.message, "neutral"));
      } else {
        r.setText("state", "stopping");
        r.setText("serviceStatus", "stopping");
        r.setRaw("lifecycle", lifecycleJson("Stopping", step.message, "progress"));
      }
      note(d, "provider", step.stage, step.message);
      break;
    case Operation::none:
      break;
  }
  if (last) d.progress.operation = Operation::none;
}

void Lifecycle::failStep(Deployment& d, Operation operation, const Step& step) {
  Record& r = d.record;
  std::string error = "simulated failure at " + std::string(step.stage);
  Job job{"failed", std::string(step.stage), std::string(step.message), error};
  // A failed attach test leaves state and serviceStatus untouched, so the core stays ready and can
  // be tested again. A failed launch, resume or stop marks the whole deployment failed, which lets
  // resume start it again.
  if (operation == Operation::attach) {
    r.setJob("attachTestJob", job);
    r.setRaw("lifecycle", lifecycleJson("Attach failed", error, "danger"));
    note(d, "attach-test", step.stage, error);
  } else {
    r.setJob("providerJob", job);
    r.setText("state", "failed");
    r.setText("serviceStatus", "failed");
    r.setRaw("lifecycle", lifecycleJson("Failed", error, "danger"));
    note(d, "provider", step.stage, error);
  }
  d.progress.operation = Operation::none;
}

void Lifecycle::advance(Deployment& d) {
  Progress& p = d.progress;
  if (p.operation == Operation::none || p.halted) return;
  const std::vector<Step>& steps = schedule(p.operation);
  bool frozen = !d.simulate;
  // elapsed is worked out once, so one call can catch up several steps. For example, a launch 50
  // scaled seconds in with one step applied takes the steps at 10 and 40 and then stops before
  // 120.
  double elapsed = std::chrono::duration<double>(clock_.now() - p.start).count() * settings_.timeScale;
  while (p.operation != Operation::none && !p.halted && p.stepsApplied < steps.size()) {
    const Step& step = steps[p.stepsApplied];
    // The first step of an operation is applied when it is asked for; a
    // frozen record takes no step after that.
    if (p.stepsApplied > 0 && (frozen || step.at > elapsed)) break;
    Operation operation = p.operation;
    ++p.stepsApplied;
    // stepsApplied is counted before the failure, so later calls do not retry this step. failStep
    // also ends the operation, which stops the loop.
    if (!settings_.failStage.empty() && step.stage == settings_.failStage) {
      failStep(d, operation, step);
      break;
    }
    applyStep(d, operation, step);
    // Only a non-final step can stall. A final step has already ended the operation, so halting
    // there would have no effect.
    if (!settings_.stallStage.empty() && step.stage == settings_.stallStage && step.status != "succeeded") {
      p.halted = true;
    }
  }
}

void Lifecycle::start(Deployment& d, Operation operation) {
  d.progress = Progress{operation, clock_.now(), 0, false};
  advance(d);
}

std::chrono::steady_clock::time_point Lifecycle::startFor(const Step& step) const {
  using namespace std::chrono;
  // Moves the start back so that this step falls due exactly now. For example, with step.at 120
  // and timeScale 2, start is now minus 60 s, and advance then computes 60 × 2 = 120.
  return clock_.now() - duration_cast<steady_clock::duration>(duration<double>(step.at / settings_.timeScale));
}

void Lifecycle::resumeInPlace(Deployment& d) {
  auto job = d.record.job("providerJob");
  std::string stage = job ? job->stage : "queued";
  note(d, "provider", stage, "Provisioning worker resumed at " + stage);
  Progress& p = d.progress;
  if (p.operation != Operation::none && p.stepsApplied > 0 && !p.halted) {
    // The last applied step counts as due now, so the rest of the schedule runs from this moment
    // at its full spacing. A halted operation is left as it is.
    p.start = startFor(schedule(p.operation)[p.stepsApplied - 1]);
  }
}

void Lifecycle::inferOperation(Deployment& d) {
  Progress& p = d.progress;
  p = Progress{};
  auto place = [&](Operation operation, const Job& job) {
    const std::vector<Step>& steps = schedule(operation);
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (steps[i].stage == job.stage && steps[i].status != "succeeded") {
        p = Progress{operation, startFor(steps[i]), i + 1, false};
        return true;
      }
    }
    return false;
  };
  auto provider = d.record.job("providerJob");
  // The stop schedule is tried first, then launch. A resumed job has stages that all appear in
  // kLaunch, so it continues on the launch schedule. If neither schedule has the stage, the attach
  // job is checked next.
  if (underWay(provider) && (place(Operation::stop, *provider) || place(Operation::launch, *provider))) return;
  auto attach = d.record.job("attachTestJob");
  if (underWay(attach)) place(Operation::attach, *attach);
}

}  // namespace sim
