/*
 * Tests sim::Lifecycle, which moves a deployment's jobs through timed stages. launch, stop, resume
 * and attachTest each start an operation or refuse with a message, and advance applies every stage
 * whose time has come. Settings scale time, or make an operation fail or stall when it reaches a
 * named stage. Rig owns a fake clock, the lifecycle and one deployment: at() moves the clock and
 * advances the deployment, and helpers read back job fields, record text, events and log lines.
 * The file also tests ChangeStamps, which hands out the strictly increasing stamps seen as
 * updatedAt.
 */
#include "sim/lifecycle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/json.h"
#include "testing/fake_clock.h"

namespace {

using sim::Deployment;
using sim::Lifecycle;
using testing_support::FakeClock;

/// One deployment under a lifecycle on a fake clock. Times are real seconds
/// since the rig was made; the clock only moves when a test moves it.
struct Rig {
  // lifecycle is built from clock, which works only because clock is declared before it and
  // members are initialised in declaration order.
  explicit Rig(Lifecycle::Settings settings = {}) : lifecycle(clock, std::move(settings)) {}

  /// Moves the clock to `seconds` after the start and advances the deployment.
  void at(double seconds) {
    // Rounding to nanoseconds makes 9.999 land exactly 1 ms before 10 s, with no floating-point
    // drift across a stage boundary.
    auto target = origin + std::chrono::round<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
    // The clock never goes back; a target at or before now still advances the deployment without
    // moving time.
    if (target > clock.now()) clock.sleep(target - clock.now());
    lifecycle.advance(d);
  }

  // Any field name other than status, error or message reads the stage. A missing job reads
  // "(none)", so a check fails instead of crashing.
  std::string job(const char* key, const char* field = "stage") const {
    auto j = d.record.job(key);
    if (!j) return "(none)";
    std::string_view f = field;
    return f == "status" ? j->status : f == "error" ? j->error : f == "message" ? j->message : j->stage;
  }
  std::string text(const char* key) const { return d.record.text(key); }

  /// The stages of the events so far, oldest first.
  std::vector<std::string> eventStages() const {
    std::vector<std::string> stages;
    for (const std::string& event : d.events) {
      auto value = core::json::parse(event);
      EXPECT_TRUE(value.has_value()) << event;
      if (value) stages.push_back(value->text("stage"));
    }
    return stages;
  }

  /// Launches and waits until the core is ready; the clock then stands at `readyAt`.
  void makeReady(double readyAt = 300) {
    // The ASSERT below returns only from this helper, so a test that calls it goes on even when
    // the core is not ready.
    lifecycle.launch(d);
    at(readyAt);
    ASSERT_EQ(text("state"), "provider_infrastructure_ready");
  }

  FakeClock clock;
  Lifecycle lifecycle;
  // The id dep-000001 appears in every refusal message the tests expect.
  Deployment d = sim::newDeployment("dep-000001", "lab");
  // origin is time zero for at(); a test may reset it to start counting from a later moment.
  std::chrono::steady_clock::time_point origin = clock.now();
};

// Each helper changes one setting and leaves the rest at their defaults.
Lifecycle::Settings scaled(double timeScale) {
  Lifecycle::Settings s;
  s.timeScale = timeScale;
  return s;
}
Lifecycle::Settings failingAt(std::string stage) {
  Lifecycle::Settings s;
  s.failStage = std::move(stage);
  return s;
}
Lifecycle::Settings stallingAt(std::string stage) {
  Lifecycle::Settings s;
  s.stallStage = std::move(stage);
  return s;
}

// One point on a timeline: the second at which to look, then the job's status and stage, the
// record's state and serviceStatus, and the lifecycle label.
struct Expected {
  double at;
  std::string status;
  std::string stage;
  std::string state;
  std::string serviceStatus;
  std::string label;
};

/// Moves along the timeline and checks the deployment at each point; collects
/// each new `updatedAt` in `updates` when given.
void expectAlong(Rig& rig, const char* jobKey, const std::vector<Expected>& timeline,
                 std::vector<std::string>* updates = nullptr) {
  for (const Expected& e : timeline) {
    rig.at(e.at);
    SCOPED_TRACE("at " + std::to_string(e.at) + " s");
    // A stamp is pushed only when it changed, so updates holds one entry per distinct updatedAt.
    if (updates != nullptr && (updates->empty() || updates->back() != rig.text("updatedAt"))) {
      updates->push_back(rig.text("updatedAt"));
    }
    // A core counts against the quota until it has stopped.
    EXPECT_EQ(rig.d.active, e.stage != "stopped");
    EXPECT_EQ(rig.job(jobKey, "status"), e.status);
    EXPECT_EQ(rig.job(jobKey), e.stage);
    EXPECT_EQ(rig.text("state"), e.state);
    EXPECT_EQ(rig.text("serviceStatus"), e.serviceStatus);
    EXPECT_EQ(rig.d.record.member("lifecycle", "label"), e.label);
  }
}

// The launch schedule is queued from 0 s, creating_network at 10 s, launching at 40 s, installing
// at 120 s, checking at 240 s, and ready at 300 s. Each boundary is probed 1 ms early to show that
// a stage begins exactly on time.
TEST(Lifecycle, LaunchMovesThroughItsStagesToReady) {
  Rig rig;
  rig.lifecycle.launch(rig.d);
  std::vector<std::string> updates;
  expectAlong(rig, "providerJob",
              {
                  {0, "queued", "queued", "provisioning", "provisioning", "Launching"},
                  {9.999, "queued", "queued", "provisioning", "provisioning", "Launching"},
                  {10, "running", "creating_network", "provisioning", "provisioning", "Launching"},
                  {40, "running", "launching_aws_instance", "provisioning", "provisioning", "Launching"},
                  {120, "running", "installing_core", "provisioning", "provisioning", "Launching"},
                  {240, "running", "checking_hosted_status", "provisioning", "provisioning", "Launching"},
                  {299.999, "running", "checking_hosted_status", "provisioning", "provisioning", "Launching"},
                  {300, "succeeded", "provider_infrastructure_ready", "provider_infrastructure_ready", "running",
                   "Ready"},
              },
              &updates);
  // Endpoints are filled in only when the core becomes ready.
  EXPECT_EQ(rig.d.record.member("endpoints", "amfN2"), "10.0.1.10:38412");
  EXPECT_TRUE(rig.d.record.has("providerReceipt"));
  EXPECT_TRUE(rig.d.active);
  EXPECT_EQ(rig.eventStages(), (std::vector<std::string>{"queued", "creating_network", "launching_aws_instance",
                                                         "installing_core", "checking_hosted_status",
                                                         "provider_infrastructure_ready"}));
  // A log line is the updatedAt stamp, then " provider [stage] message".
  EXPECT_EQ(rig.d.logLines.back().substr(rig.text("updatedAt").size()),
            " provider [provider_infrastructure_ready] Core is ready");
  // One update per stage, each stamp later than the last.
  EXPECT_EQ(updates.size(), 6u);
  // Stamps of one fixed format compare in time order as strings.
  for (std::size_t i = 1; i < updates.size(); ++i) EXPECT_LT(updates[i - 1], updates[i]);

  // Once ready, time changes nothing.
  rig.at(100000);
  // Still six events at 100000 s, so advancing a ready core adds nothing.
  EXPECT_EQ(rig.d.events.size(), 6u);
}

// One advance at 3600 s applies all six steps at a single clock reading. ChangeStamps still gives
// each step its own later stamp.
TEST(Lifecycle, ALateLookAppliesEveryMissedStepWithItsOwnStamp) {
  Rig rig;
  rig.lifecycle.launch(rig.d);
  rig.at(3600);  // nobody looked for an hour
  EXPECT_EQ(rig.job("providerJob"), "provider_infrastructure_ready");
  ASSERT_EQ(rig.d.events.size(), 6u);
  // All six changes happened at one clock reading, yet none shares a stamp.
  std::vector<std::string> stamps;
  // A log line's stamp is its text before the first space.
  for (const std::string& line : rig.d.logLines) stamps.push_back(line.substr(0, line.find(' ')));
  for (std::size_t i = 1; i < stamps.size(); ++i) EXPECT_LT(stamps[i - 1], stamps[i]);
  EXPECT_EQ(stamps.back(), rig.text("updatedAt"));
  // The lifecycle's own last stamp matches the record, so both take their stamps from the same
  // source.
  EXPECT_EQ(rig.lifecycle.stamps().latest(), rig.text("updatedAt"));
}

// Real duration is simulated duration divided by the scale. At scale 10 the 300 s launch takes 30
// s, and at 0.5 it takes 600 s. At scale 150 the launch is ready at 2 s and the 60 s stop takes
// 0.4 s more.
TEST(Lifecycle, TimeScaleShortensEveryOperation) {
  struct Case {
    double scale;
    double launch;  // real seconds to ready
  };
  for (const Case& c : std::vector<Case>{{1, 300}, {10, 30}, {150, 2}, {0.5, 600}}) {
    SCOPED_TRACE("time scale " + std::to_string(c.scale));
    Rig rig(scaled(c.scale));
    rig.lifecycle.launch(rig.d);
    // 1 ms before ready the job is still in its last stage, whatever the scale. At scale 150,
    // checking starts at 240/150 = 1.6 s, so it holds at 1.999 s.
    rig.at(c.launch - 0.001);
    EXPECT_EQ(rig.job("providerJob"), "checking_hosted_status");
    rig.at(c.launch);
    EXPECT_EQ(rig.job("providerJob"), "provider_infrastructure_ready");

    // The stop that follows is scaled the same way: 60 simulated seconds.
    ASSERT_TRUE(rig.lifecycle.stop(rig.d));
    rig.at(c.launch + 60 / c.scale - 0.001);
    EXPECT_EQ(rig.job("providerJob"), "stopping_aws_instance");
    rig.at(c.launch + 60 / c.scale);
    EXPECT_EQ(rig.job("providerJob"), "stopped");
  }
}

// A stop from ready enters stopping_aws_instance at once and reaches stopped 60 s later. It clears
// the endpoints, sets stopped and frees the quota.
TEST(Lifecycle, StopTakesAMinuteAndRefusesToRunTwice) {
  Rig rig;
  rig.makeReady();
  ASSERT_TRUE(rig.lifecycle.stop(rig.d));
  expectAlong(rig, "providerJob",
              {
                  {300, "running", "stopping_aws_instance", "stopping", "stopping", "Stopping"},
                  {359.999, "running", "stopping_aws_instance", "stopping", "stopping", "Stopping"},
              });
  // A second stop while the first is under way is refused with a message naming the deployment.
  auto again = rig.lifecycle.stop(rig.d);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "deployment dep-000001 is already stopping");

  expectAlong(rig, "providerJob", {{360, "succeeded", "stopped", "stopped", "stopped", "Stopped"}});
  EXPECT_EQ(rig.d.record.member("endpoints", "amfN2"), "");
  EXPECT_TRUE(rig.d.stopped);
  EXPECT_FALSE(rig.d.active);
  auto stopped = rig.lifecycle.stop(rig.d);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "deployment dep-000001 is already stopped");
}

// A stop at 50 s replaces the launch: stopped by 110 s, and no launch stage comes back later.
TEST(Lifecycle, StopDuringALaunchAbandonsTheLaunch) {
  Rig rig;
  rig.lifecycle.launch(rig.d);
  rig.at(50);
  ASSERT_TRUE(rig.lifecycle.stop(rig.d));
  rig.at(110);
  EXPECT_EQ(rig.job("providerJob"), "stopped");
  rig.at(1000);
  EXPECT_EQ(rig.job("providerJob"), "stopped");
  EXPECT_EQ(rig.eventStages().back(), "stopped");
}

// The resume schedule is queued for 5 s, launching until 60 s and checking until 120 s. Started at
// 420 s, it steps at 425, 480 and 540 s.
TEST(Lifecycle, ResumeBringsAStoppedCoreBackInTwoMinutes) {
  Rig rig;
  rig.makeReady();
  ASSERT_TRUE(rig.lifecycle.attachTest(rig.d));
  rig.at(360);
  ASSERT_TRUE(rig.d.record.flag("attachVerified"));
  ASSERT_TRUE(rig.lifecycle.stop(rig.d));
  rig.at(420);
  ASSERT_EQ(rig.job("providerJob"), "stopped");

  ASSERT_TRUE(rig.lifecycle.resume(rig.d));
  // A resumed core has to be verified again.
  EXPECT_FALSE(rig.d.record.flag("attachVerified"));
  // raw() returns the stored JSON text of a member, so a cleared verification reads as the literal
  // null.
  EXPECT_EQ(*rig.d.record.raw("verification"), "null");
  expectAlong(rig, "providerJob",
              {
                  {420, "queued", "queued", "resuming", "starting", "Resuming"},
                  {425, "running", "launching_aws_instance", "resuming", "starting", "Resuming"},
                  {480, "running", "checking_hosted_status", "resuming", "starting", "Resuming"},
                  {539.999, "running", "checking_hosted_status", "resuming", "starting", "Resuming"},
                  {540, "succeeded", "provider_infrastructure_ready", "provider_infrastructure_ready", "running",
                   "Ready"},
              });
  EXPECT_EQ(rig.job("providerJob", "message"), "Core is ready");
}

// Resume is refused on a running core and on one that is still stopping. The event count shows
// that a refusal records nothing.
TEST(Lifecycle, ResumeIsRefusedWhileRunningOrStopping) {
  Rig rig;
  rig.makeReady();
  auto running = rig.lifecycle.resume(rig.d);
  ASSERT_FALSE(running);
  EXPECT_EQ(running.error().message, "deployment dep-000001 is already running");

  ASSERT_TRUE(rig.lifecycle.stop(rig.d));
  std::size_t events = rig.d.events.size();
  auto stopping = rig.lifecycle.resume(rig.d);
  ASSERT_FALSE(stopping);
  EXPECT_EQ(stopping.error().message, "deployment dep-000001 is stopping; resume it once stopped");
  EXPECT_EQ(rig.d.events.size(), events);  // a refusal changes nothing
}

// Resumed at 200 s, installing_core restarts its full 120 s. Checking follows at 320 s, and after
// its 60 s the core is ready at 380 s.
TEST(Lifecycle, ResumeOfALaunchUnderWayRestartsTheCurrentStep) {
  // A worker that stalled is picked up again: the stage stays, the resume
  // shows as a change, and the current step starts over from now.
  Rig rig;
  rig.lifecycle.launch(rig.d);
  rig.at(200);
  ASSERT_EQ(rig.job("providerJob"), "installing_core");  // since 120 s
  std::string before = rig.text("updatedAt");

  ASSERT_TRUE(rig.lifecycle.resume(rig.d));
  EXPECT_EQ(rig.job("providerJob"), "installing_core");
  EXPECT_EQ(rig.job("providerJob", "status"), "running");
  EXPECT_GT(rig.text("updatedAt"), before);
  EXPECT_EQ(rig.eventStages().back(), "installing_core");
  EXPECT_NE(rig.d.logLines.back().find("provider [installing_core] Provisioning worker resumed at installing_core"),
            std::string::npos)
      << rig.d.logLines.back();

  // installing_core lasts 120 s again from the resume, not from 120 s.
  rig.at(319.999);
  EXPECT_EQ(rig.job("providerJob"), "installing_core");
  rig.at(320);
  EXPECT_EQ(rig.job("providerJob"), "checking_hosted_status");
  rig.at(380);
  EXPECT_EQ(rig.job("providerJob"), "provider_infrastructure_ready");
}

// The attach test takes 60 s: queued, then its next stages at 5, 20 and 40 s, and verified at 60
// s. Here it starts at 300 s and ends at 360 s. It needs a ready core with no test running, and it
// never touches providerJob.
TEST(Lifecycle, AttachTestRunsOnlyOnAReadyIdleCore) {
  Rig rig;
  rig.lifecycle.launch(rig.d);
  rig.at(100);
  auto launching = rig.lifecycle.attachTest(rig.d);
  ASSERT_FALSE(launching);
  EXPECT_EQ(launching.error().message, "deployment dep-000001 is not ready");

  rig.at(300);
  ASSERT_TRUE(rig.lifecycle.attachTest(rig.d));
  auto busy = rig.lifecycle.attachTest(rig.d);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message, "an attach test is already running on dep-000001");
  expectAlong(rig, "attachTestJob",
              {
                  {300, "queued", "queued", "provider_infrastructure_ready", "running", "Testing attach"},
                  {305, "running", "starting_ueransim", "provider_infrastructure_ready", "running", "Testing attach"},
                  {320, "running", "registering_ue", "provider_infrastructure_ready", "running", "Testing attach"},
                  {340, "running", "establishing_pdu_session", "provider_infrastructure_ready", "running",
                   "Testing attach"},
                  {360, "succeeded", "attach_verified", "attach_verified", "running", "Attach verified"},
              });
  EXPECT_TRUE(rig.d.record.flag("attachVerified"));
  EXPECT_EQ(rig.d.record.member("verification", "pduSession"), "established");
  EXPECT_EQ(rig.job("providerJob"), "provider_infrastructure_ready");  // untouched

  // A second test starts over from a ready, unverified core.
  ASSERT_TRUE(rig.lifecycle.attachTest(rig.d));
  EXPECT_FALSE(rig.d.record.flag("attachVerified"));
  EXPECT_EQ(rig.text("state"), "provider_infrastructure_ready");
  EXPECT_EQ(*rig.d.record.raw("verification"), "null");

  rig.at(420);
  ASSERT_TRUE(rig.lifecycle.stop(rig.d));
  rig.at(480);
  auto stopped = rig.lifecycle.attachTest(rig.d);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "deployment dep-000001 is not ready");
}

// A fail fault ends the job at the moment it enters the named stage. A failed attach test leaves
// the core ready. A failed launch sets state and serviceStatus to failed and frees the quota.
TEST(Lifecycle, FailFaultEndsTheJobThatReachesTheStage) {
  struct Case {
    std::string stage;
    bool attach;        // the attach test fails, not the launch
    double failsAt;     // seconds after the operation started
  };
  for (const Case& c : std::vector<Case>{
           {"queued", false, 0},
           {"installing_core", false, 120},
           {"checking_hosted_status", false, 240},
           {"registering_ue", true, 20},
       }) {
    SCOPED_TRACE(c.stage);
    Rig rig(failingAt(c.stage));
    double start = 0;
    if (c.attach) {
      rig.makeReady();
      start = 300;
      ASSERT_TRUE(rig.lifecycle.attachTest(rig.d));
    } else {
      rig.lifecycle.launch(rig.d);
    }
    const char* key = c.attach ? "attachTestJob" : "providerJob";
    // A queued failure happens at 0 s, so there is no earlier moment to check.
    if (c.failsAt > 0) {
      rig.at(start + c.failsAt - 0.001);
      EXPECT_EQ(rig.job(key, "status"), c.stage == "queued" ? "queued" : "running");
    }
    rig.at(start + c.failsAt);
    EXPECT_EQ(rig.job(key, "status"), "failed");
    EXPECT_EQ(rig.job(key), c.stage);
    EXPECT_EQ(rig.job(key, "error"), "simulated failure at " + c.stage);
    EXPECT_EQ(rig.d.record.member("lifecycle", "tone"), "danger");
    if (c.attach) {
      EXPECT_EQ(rig.d.record.member("lifecycle", "label"), "Attach failed");
      EXPECT_EQ(rig.text("state"), "provider_infrastructure_ready");
      EXPECT_EQ(rig.job("providerJob", "status"), "succeeded");
    } else {
      EXPECT_EQ(rig.d.record.member("lifecycle", "label"), "Failed");
      EXPECT_EQ(rig.text("state"), "failed");
      EXPECT_EQ(rig.text("serviceStatus"), "failed");
      EXPECT_FALSE(rig.d.active);
    }
    // Nothing moves after a failure.
    std::size_t events = rig.d.events.size();
    // Advancing 100000 s adds no events, which shows nothing moves after a failure.
    rig.at(start + 100000);
    EXPECT_EQ(rig.d.events.size(), events);
    EXPECT_EQ(rig.job(key, "status"), "failed");
  }
}

TEST(Lifecycle, AFailedCoreCanBeStoppedOrResumed) {
  // A stop's first stage is stopping_aws_instance, so this stop fails as soon as it starts.
  Rig stopping(failingAt("stopping_aws_instance"));
  stopping.makeReady();
  ASSERT_TRUE(stopping.lifecycle.stop(stopping.d));
  EXPECT_EQ(stopping.job("providerJob", "status"), "failed");
  // A stop that failed may be tried again; it fails again at the same stage.
  EXPECT_TRUE(stopping.lifecycle.stop(stopping.d));

  Rig launch(failingAt("installing_core"));
  launch.lifecycle.launch(launch.d);
  launch.at(120);
  ASSERT_EQ(launch.job("providerJob", "status"), "failed");
  ASSERT_TRUE(launch.lifecycle.resume(launch.d));
  // The resume schedule has no installing_core, so this one gets through.
  launch.at(240);
  EXPECT_EQ(launch.job("providerJob"), "provider_infrastructure_ready");
  EXPECT_EQ(launch.text("state"), "provider_infrastructure_ready");
}

// A stall holds the job in its stage, still running: updatedAt stays put and the core keeps its
// quota.
TEST(Lifecycle, StallFaultHoldsTheJobRunningForever) {
  Rig rig(stallingAt("checking_hosted_status"));
  rig.lifecycle.launch(rig.d);
  rig.at(240);
  ASSERT_EQ(rig.job("providerJob"), "checking_hosted_status");
  std::string stalledAt = rig.text("updatedAt");
  rig.at(100000);
  EXPECT_EQ(rig.job("providerJob"), "checking_hosted_status");
  EXPECT_EQ(rig.job("providerJob", "status"), "running");
  EXPECT_EQ(rig.text("updatedAt"), stalledAt);
  EXPECT_TRUE(rig.d.active);

  // Resuming the stuck job is accepted and shows as a change, but the worker
  // stays stuck.
  ASSERT_TRUE(rig.lifecycle.resume(rig.d));
  EXPECT_GT(rig.text("updatedAt"), stalledAt);
  rig.at(200000);
  EXPECT_EQ(rig.job("providerJob"), "checking_hosted_status");
  EXPECT_EQ(rig.job("providerJob", "status"), "running");

  // A stop still goes through.
  ASSERT_TRUE(rig.lifecycle.stop(rig.d));
  // The stop ends 60 s after it starts at 200000 s, as it would without the stall.
  rig.at(200060);
  EXPECT_EQ(rig.job("providerJob"), "stopped");
}

TEST(Lifecycle, StallFaultAppliesToEveryOperationButNotToAFinalStage) {
  // launching_aws_instance is a stage of the launch and of the resume.
  Rig rig(stallingAt("launching_aws_instance"));
  // Job's first two fields are status and stage, which fakes a stopped core without running a
  // stop.
  rig.d.record.setJob("providerJob", sim::Job{"succeeded", "stopped", "", ""});
  rig.d.record.setText("serviceStatus", "stopped");
  ASSERT_TRUE(rig.lifecycle.resume(rig.d));
  rig.at(1000);
  EXPECT_EQ(rig.job("providerJob"), "launching_aws_instance");
  EXPECT_EQ(rig.job("providerJob", "status"), "running");

  Rig last(stallingAt("provider_infrastructure_ready"));
  last.lifecycle.launch(last.d);
  last.at(300);
  // The stall names the final stage, yet the job succeeds at 300 s because a final stage has
  // nothing to hold.
  EXPECT_EQ(last.job("providerJob", "status"), "succeeded");
  ASSERT_TRUE(last.lifecycle.stop(last.d));  // the core is not held
}

TEST(Lifecycle, AFrozenDeploymentTakesOnlyTheFirstStepOfAnAction) {
  Rig rig;
  // With simulate false, an action records its first step and advance then moves nothing, so there
  // is a single event.
  rig.d.simulate = false;
  rig.d.record.setText("state", "provider_infrastructure_ready");
  rig.d.record.setJob("providerJob", sim::Job{"succeeded", "provider_infrastructure_ready", "", ""});
  ASSERT_TRUE(rig.lifecycle.stop(rig.d));
  EXPECT_EQ(rig.job("providerJob"), "stopping_aws_instance");
  rig.at(100000);
  EXPECT_EQ(rig.job("providerJob"), "stopping_aws_instance");
  EXPECT_EQ(rig.d.events.size(), 1u);
}

// inferOperation takes up a job from its stage and times the rest from now. From installing_core
// that is 120 s + 60 s = 180 s. launching_aws_instance follows the launch timing, 80 + 120 + 60 =
// 260 s, rather than the resume's 55 + 60 = 115 s. A queued stop takes 60 s, and registering_ue
// takes 20 + 20 = 40 s. An unknown stage, a finished job and a failed job do not move.
TEST(Lifecycle, AnInsertedRecordCarriesOnFromTheJobItShows) {
  struct Case {
    std::string name;
    const char* key;
    sim::Job job;
    double doneAfter;      // seconds until the operation ends; 0: nothing moves
    std::string endStage;  // stage of the job at the end
  };
  for (const Case& c : std::vector<Case>{
           {"launch at installing_core", "providerJob", {"running", "installing_core", "", ""}, 180,
            "provider_infrastructure_ready"},
           // launching_aws_instance is in the launch and the resume; the launch's timing wins.
           {"launching_aws_instance", "providerJob", {"running", "launching_aws_instance", "", ""}, 260,
            "provider_infrastructure_ready"},
           {"stop under way", "providerJob", {"queued", "stopping_aws_instance", "", ""}, 60, "stopped"},
           {"attach test", "attachTestJob", {"running", "registering_ue", "", ""}, 40, "attach_verified"},
           {"unknown stage", "providerJob", {"running", "warming_up", "", ""}, 0, "warming_up"},
           {"finished job", "providerJob", {"succeeded", "installing_core", "", ""}, 0, "installing_core"},
           {"failed job", "providerJob", {"failed", "installing_core", "", ""}, 0, "installing_core"},
       }) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.at(5000);  // inserted long after the clock's start
    // Resetting origin makes the case's times count from the moment the record is inserted.
    rig.origin = rig.clock.now();
    rig.d.record.setJob(c.key, c.job);
    rig.lifecycle.inferOperation(rig.d);
    // at(0) advances at the current time, so any step inferOperation wrongly recorded would show
    // up here.
    rig.at(0);
    EXPECT_TRUE(rig.d.events.empty());  // taken up where it stands, with no step of its own
    EXPECT_EQ(rig.job(c.key), c.job.stage);
    if (c.doneAfter > 0) {
      rig.at(c.doneAfter - 0.001);
      EXPECT_NE(rig.job(c.key), c.endStage);
      rig.at(c.doneAfter);
    } else {
      rig.at(100000);
    }
    EXPECT_EQ(rig.job(c.key), c.endStage);
  }
}

// Each attach test adds five events: queued, three stages and verified. Twenty tests plus the six
// launch events make 106 events, all kept, while the log holds only its last 60 lines.
TEST(Lifecycle, TheLogKeepsTheLastSixtyLinesAndEveryEvent) {
  Rig rig;
  rig.makeReady();
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(rig.lifecycle.attachTest(rig.d));
    // Test i starts at 300 + 60i seconds and is complete 60 s later, in time for the next one.
    rig.at(300 + 60 * (i + 1));
  }
  EXPECT_EQ(rig.d.events.size(), 6u + 20 * 5);
  ASSERT_EQ(rig.d.logLines.size(), 60u);
  EXPECT_TRUE(rig.d.logLines.back().starts_with(rig.text("updatedAt") + " attach-test [attach_verified] "));
}

// next() returns the later of the clock's millisecond and one past the highest stamp issued so
// far. Three calls on a still clock give .000, .001 and .002. After 1 ms the clock reads .001,
// which is behind, so the stamp is .003. After 2 s more the clock leads, so the stamp is 02.001.
// setLatest changes what latest() reports, but next() still follows 02.001.
TEST(ChangeStamps, EachStampIsLaterThanTheLastEvenWithinOneMillisecond) {
  FakeClock clock;  // 2026-03-01T12:00:00Z, still until moved
  sim::ChangeStamps stamps(clock);
  EXPECT_EQ(stamps.latest(), "");
  EXPECT_EQ(stamps.next(), "2026-03-01T12:00:00.000Z");
  EXPECT_EQ(stamps.next(), "2026-03-01T12:00:00.001Z");
  EXPECT_EQ(stamps.next(), "2026-03-01T12:00:00.002Z");
  clock.sleep(std::chrono::milliseconds(1));  // the clock lags behind the stamps
  EXPECT_EQ(stamps.next(), "2026-03-01T12:00:00.003Z");
  clock.sleep(std::chrono::seconds(2));
  EXPECT_EQ(stamps.next(), "2026-03-01T12:00:02.001Z");
  EXPECT_EQ(stamps.latest(), "2026-03-01T12:00:02.001Z");
  stamps.setLatest("2026-01-01T00:00:00.000Z");
  EXPECT_EQ(stamps.latest(), "2026-01-01T00:00:00.000Z");
  EXPECT_EQ(stamps.next(), "2026-03-01T12:00:02.002Z");  // setLatest never moves stamps back
}

}  // namespace
