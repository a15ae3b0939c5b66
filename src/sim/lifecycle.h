#pragma once
/// How deployments move: the scheduled steps of each long operation, the
/// checks that decide whether an operation may start, the fail and stall
/// faults, resume, and the operation that an inserted record shows.
///
/// Advancing is lazy: a deployment moves when advance() is called, straight
/// to where the clock says it should be, so no background thread runs.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "sim/deployment.h"

namespace sim {

/// A step of a long operation, due `at` simulated seconds after its start.
struct Step {
  double at;
  std::string_view status;
  std::string_view stage;
  std::string_view message;
};

/// The steps of an operation (none for Operation::none).
const std::vector<Step>& schedule(Operation operation);

/// Time stamps of changes: the wall clock's time as RFC 3339 UTC text with
/// milliseconds, each strictly later than the one before, so that two
/// changes never share an `updatedAt`.
class ChangeStamps {
 public:
  explicit ChangeStamps(const core::Clock& clock) : clock_(clock) {}
  /// A new stamp, strictly later (as text) than every earlier one.
  std::string next();
  /// The time of the latest change.
  const std::string& latest() const { return latest_; }
  /// Takes `at` as the latest change without stamping anything (seeded
  /// records, which lie in the past).
  void setLatest(std::string at) { latest_ = std::move(at); }

 private:
  const core::Clock& clock_;
  std::int64_t lastMs_ = 0;
  std::string latest_;
};

class Lifecycle {
 public:
  struct Settings {
    double timeScale = 1;   // simulated seconds per real second
    std::string stallStage; // a job stays running here forever
    std::string failStage;  // a job fails here
  };

  Lifecycle(const core::Clock& clock, Settings settings);

  /// Starts the launch of a new deployment.
  void launch(Deployment& d);
  /// Starts a stop; fails when the deployment is stopped or stopping.
  core::Status stop(Deployment& d);
  /// Resumes a stopped or failed deployment. A provider job still under way
  /// is resumed in place: its worker picks the current step up again, which
  /// shows as a new event and update time while the stage stays. Fails while
  /// stopping or when running.
  core::Status resume(Deployment& d);
  /// Starts an attach test; fails unless the core is ready and idle.
  core::Status attachTest(Deployment& d);

  /// Every operation applies its first step at once; advance() applies the
  /// steps that have come due since. A frozen deployment takes no later step.
  void advance(Deployment& d);

  /// For a record inserted to be simulated: the operation and step that its
  /// providerJob or attachTestJob shows, timed as if that step had just
  /// begun. A job that is not under way, or at a stage no schedule has,
  /// gives no operation.
  void inferOperation(Deployment& d);

  /// Records a change: a new `updatedAt`, an event and a log line.
  void note(Deployment& d, std::string_view source, std::string_view stage, std::string_view message);

  ChangeStamps& stamps() { return stamps_; }

 private:
  void start(Deployment& d, Operation operation);
  void applyStep(Deployment& d, Operation operation, const Step& step);
  void failStep(Deployment& d, Operation operation, const Step& step);
  void resumeInPlace(Deployment& d);
  /// The real time at which an operation started whose step `step` is due now.
  std::chrono::steady_clock::time_point startFor(const Step& step) const;

  const core::Clock& clock_;
  Settings settings_;
  ChangeStamps stamps_;
};

}  // namespace sim
