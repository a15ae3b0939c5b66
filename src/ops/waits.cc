/*
 * Drives the client-side wait on a deployment's long-running operation. waitForDeployment repeats
 * one cycle: completion test, deadline and stop checks, an optional stale-worker resume, a
 * progress report, a sleep, then a conditional poll. It ends when the test decides, the deadline
 * passes or the stop signal is raised. completionFor and the waitFor* wrappers only choose the
 * test. deploymentStage supplies the reported text, and staleProvisioningJob uses parseRFC3339 to
 * compare the record's UpdatedAt with wall-clock time. The loop's state is its own locals plus the
 * caller's Call and WaitHooks.
 */
#include "ops/waits.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "core/clock.h"
#include "core/text.h"

namespace ops {

namespace {

using namespace std::chrono_literals;

// With endAtDeadline, pause cuts this to the time left, so 2s left gives a 2s sleep.
constexpr auto kPollInterval = 5s;
// The comparison in staleProvisioningJob is strict, so a record exactly 300s old is not yet stale.
constexpr auto kStaleAfter = 300s;

/// "[stage] message", the stage standing in for a blank message.
std::string jobStage(const api::JobSummary& job) {
  // Example: Stage "boot" with an empty Message gives "[boot] boot"; a non-empty Message takes the
  // second place.
  return "[" + job.Stage + "] " + core::firstNonEmpty({job.Message, job.Stage});
}

// --- RFC 3339 -------------------------------------------------------------

/// Reads exactly `width` ASCII digits at `pos`.
bool digits(std::string_view text, std::size_t& pos, std::size_t width, int& value) {
  // Checking the length first makes a short text fail instead of reading past its end; pos moves
  // only on success.
  if (pos + width > text.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    // Leading zeros are accepted: "0042" at width 4 builds 0, 0, 4, 42.
    value = value * 10 + (c - '0');
  }
  pos += width;
  return true;
}

// Fails at the end of the text or on any other character, and leaves pos unchanged.
bool literal(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

// Parses strictly from left to right: a fixed-width date and time, an optional fraction, a
// mandatory zone, and nothing after it. Because literal compares exactly, a lowercase 't' or 'z'
// or a space separator is refused.
core::Result<std::chrono::system_clock::time_point> parseRFC3339(std::string_view text) {
  auto bad = [&] { return core::fail("invalid RFC 3339 time stamp: " + std::string(text)); };
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(text, pos, 4, year) || !literal(text, pos, '-') || !digits(text, pos, 2, month) ||
      !literal(text, pos, '-') || !digits(text, pos, 2, day) || !literal(text, pos, 'T') ||
      !digits(text, pos, 2, hour) || !literal(text, pos, ':') || !digits(text, pos, 2, minute) ||
      !literal(text, pos, ':') || !digits(text, pos, 2, second)) {
    return bad();
  }
  // year_month_day::ok() rejects impossible dates, such as month 13, day 31 of a 30-day month, or
  // the 29th of February outside leap years.
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // A leap second (second 60) is refused here.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return bad();

  // Fractional seconds: any number of digits, kept to the nanosecond.
  std::int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t count = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Only the first nine digits count; later ones are consumed and dropped, so ".1234567891"
      // truncates to 123456789 ns rather than rounding.
      if (count < 9) nanos = nanos * 10 + (text[pos] - '0');
      ++count;
      ++pos;
    }
    // A dot with no digit after it is malformed.
    if (count == 0) return bad();
    // Scales a short fraction up to nanoseconds: ".5" has count 1, so 5 is multiplied by ten eight
    // times, giving 500000000.
    for (std::size_t i = count; i < 9; ++i) nanos *= 10;
  }

  std::chrono::seconds offset{0};
  // A zone is required: 'Z' means offset zero; otherwise a sign and hh:mm must follow.
  if (literal(text, pos, 'Z')) {
    // UTC.
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int offsetHours = 0, offsetMinutes = 0;
    if (!digits(text, pos, 2, offsetHours) || !literal(text, pos, ':') || !digits(text, pos, 2, offsetMinutes) ||
        offsetHours > 23 || offsetMinutes > 59) {
      return bad();
    }
    // Example: "-05:30" gives sign -1 and an offset of -19800s.
    offset = sign * (std::chrono::hours(offsetHours) + std::chrono::minutes(offsetMinutes));
  } else {
    return bad();
  }
  // Trailing text of any kind, such as a second zone, fails the whole stamp.
  if (pos != text.size()) return bad();

  const auto local = std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
                     std::chrono::seconds(second);
  // Subtracting the offset turns local time into UTC: 10:00 at +02:00 becomes 08:00, and 10:00 at
  // -05:30 becomes 15:30.
  const auto utc = local - offset;
  // The fraction is added at nanosecond precision first; the cast to system_clock's duration then
  // truncates when that clock is coarser.
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::sys_time<std::chrono::nanoseconds>(utc) + std::chrono::nanoseconds(nanos));
}

std::string deploymentStage(const api::Deployment& d) {
  // An attach test in any status other than succeeded takes precedence over the provider job; once
  // it has succeeded, the provider job or the lifecycle text is shown.
  if (d.AttachTestJob && d.AttachTestJob->Status != "succeeded") return jobStage(*d.AttachTestJob);
  if (d.ProviderJob) return jobStage(*d.ProviderJob);
  // Falls back from the lifecycle detail to the state, and to "waiting" when both are empty.
  return core::firstNonEmpty({d.lifecycle.Detail, d.State, "waiting"});
}

bool staleProvisioningJob(const api::Deployment& d, std::chrono::system_clock::time_point now) {
  // Only a running provider job in the checking_hosted_status stage can be stale; any other job or
  // stage never is.
  if (!d.ProviderJob || d.ProviderJob->Status != "running" || d.ProviderJob->Stage != "checking_hosted_status") {
    return false;
  }
  const auto updated = parseRFC3339(d.UpdatedAt);
  // An UpdatedAt that cannot be parsed counts as fresh, so no resume is based on a time that
  // cannot be read.
  if (!updated) return false;
  // Wall-clock now is needed because UpdatedAt is a wall-clock stamp; the call's steady clock
  // cannot be compared with it.
  return now - *updated > kStaleAfter;
}

std::string Progress::line() const {
  if (kind == Kind::staleWorker) return deploymentId + ": stale worker detected; safely resuming the existing operation";
  return deploymentId + ": " + stage;
}

namespace {

void report(const WaitHooks& hooks, Progress progress) {
  // The progress callback is optional; without one, reports are dropped.
  if (hooks.progress) hooks.progress(progress);
}

/// The wait's sleep between polls, cut to the time left when the wait ends
/// at its deadline; true when the stop signal cut it short (or was raised
/// while it slept).
bool pause(const Call& call, const WaitHooks& hooks) {
  auto interval = std::chrono::nanoseconds(kPollInterval);
  // overrunOneCycle keeps the full five seconds even when the deadline falls inside the sleep.
  if (hooks.atDeadline == WaitHooks::AtDeadline::endAtDeadline) {
    interval = std::min(interval, call.deadline.left(call.clock));
  }
  // Without a stop signal the sleep cannot be cut short, so the result is never "stopped".
  if (call.stop == nullptr) {
    call.sleeper.sleep(interval);
    return false;
  }
  return call.sleeper.sleepUnlessStopped(interval, *call.stop);
}

WaitResult stoppedWith(api::Deployment deployment) {
  return {std::move(deployment), core::fail("wait stopped"), WaitEnd::stopped};
}

WaitResult timedOutWith(api::Deployment deployment) {
  core::Error error = timeoutError(deployment.ID);
  return {std::move(deployment), core::fail(std::move(error)), WaitEnd::timedOut};
}

}  // namespace

core::Error timeoutError(const std::string& id) {
  return core::Error("OPERATION_TIMEOUT: deployment " + id + " remains active; continue with `zqv operations wait " +
                     core::shellWord(id) + "`");
}

WaitResult waitForDeployment(const api::Client& client, api::Deployment deployment, const Call& call,
                             const CompletionTest& done, const WaitHooks& hooks) {
  // Ordinary polls and resumes go through this client built from the call; only the poll past the
  // deadline builds its own, with a shorter deadline.
  const api::Client bounded = forCall(client, call);
  const bool overrun = hooks.atDeadline == WaitHooks::AtDeadline::overrunOneCycle;
  const auto start = call.clock.now();
  // The UpdatedAt of the last successful resume. A stale stamp triggers at most one resume, and
  // another is tried only after the record changes.
  std::string resumedStaleUpdate;

  for (;;) {
    // The test runs first, even on the caller's starting record, so an operation that has already
    // finished returns without any sleep or poll.
    const core::Result<bool> complete = done(deployment);
    if (!complete) return {std::move(deployment), core::fail(complete.error()), WaitEnd::failed};
    if (*complete) return {std::move(deployment), core::ok(), WaitEnd::complete};

    // The deadline is checked before the stop, so when both hold the wait ends timedOut.
    if (call.deadline.passed(call.clock)) return timedOutWith(std::move(deployment));
    if (call.stopped()) return stoppedWith(std::move(deployment));

    if (hooks.resumeStaleWorker && staleProvisioningJob(deployment, call.clock.wallNow()) &&
        deployment.UpdatedAt != resumedStaleUpdate) {
      report(hooks, {Progress::Kind::staleWorker, deployment.ID, "", call.clock.now() - start});
      // Rechecked after the report and before the resume request, so a stop raised inside the
      // callback sends nothing.
      if (call.stopped()) return stoppedWith(std::move(deployment));
      // A failed resume is dropped: the next cycle may detect the stale
      // worker again and retry.
      if (auto resumed = bounded.ResumeResponse(deployment.ID)) {
        // The resumed record replaces the held one before the stage report, so the report shows
        // what the resume returned.
        deployment = std::move(resumed->deployment);
        resumedStaleUpdate = deployment.UpdatedAt;
      }
    }

    report(hooks, {Progress::Kind::stage, deployment.ID, deploymentStage(deployment), call.clock.now() - start});

    if (pause(call, hooks)) return stoppedWith(std::move(deployment));

    core::Result<std::optional<api::DeploymentDetailResponse>> polled;
    // The deadline is checked again after the sleep. Before it, the conditional read asks only for
    // changes since the held UpdatedAt.
    if (!call.deadline.passed(call.clock)) {
      polled = bounded.DeploymentResponseSince(deployment.ID, deployment.UpdatedAt);
    } else if (overrun) {
      // The one poll past the deadline, so that the time-out is judged on a
      // fresh record; it gets a short bound of its own.
      Call last = call;
      // kLastPollBound is 2s, taken from the time of this check rather than from the original
      // deadline.
      last.deadline = Deadline::after(call.clock, kLastPollBound);
      polled = forCall(client, last).DeploymentResponseSince(deployment.ID, deployment.UpdatedAt);
    } else {
      // endAtDeadline: no poll is made once the deadline has passed.
      return timedOutWith(std::move(deployment));
    }
    // A stop raised while the poll was in flight ends the wait here, before
    // anything else is sent.
    if (call.stopped()) return stoppedWith(std::move(deployment));
    if (!polled) {
      // A read that the call's deadline cut short is the time running out.
      if (cutByDeadline(polled.error())) return timedOutWith(std::move(deployment));
      return {std::move(deployment), core::fail(polled.error()), WaitEnd::requestFailed};
    }
    // An empty optional means nothing changed since UpdatedAt, so the held record is tested again
    // on the next cycle.
    if (*polled) deployment = std::move((*polled)->deployment);
  }
}

WaitResult waitForRuntime(const api::Client& client, api::Deployment deployment, const Call& call,
                          const WaitHooks& hooks) {
  // The three wrappers differ only in the completion test they pass.
  return waitForDeployment(client, std::move(deployment), call, runtimeReady, hooks);
}

WaitResult waitForAttach(const api::Client& client, api::Deployment deployment, const Call& call,
                         const WaitHooks& hooks) {
  return waitForDeployment(client, std::move(deployment), call, attachVerified, hooks);
}

WaitResult waitForStopped(const api::Client& client, api::Deployment deployment, const Call& call,
                          const WaitHooks& hooks) {
  return waitForDeployment(client, std::move(deployment), call, stopped, hooks);
}

CompletionTest completionFor(api::CurrentOperation operation) {
  // Runtime, and any value the switch does not list, fall through to runtimeReady.
  switch (operation) {
    case api::CurrentOperation::Stop: return stopped;
    case api::CurrentOperation::Attach: return attachVerified;
    case api::CurrentOperation::Runtime: break;
  }
  return runtimeReady;
}

WaitResult waitForCurrentOperation(const api::Client& client, const api::Deployment& d, const Call& call,
                                   const WaitHooks& hooks) {
  // The test is chosen once, from the starting record; if a later record shows another operation,
  // the wait keeps the first test.
  return waitForDeployment(client, d, call, completionFor(api::currentOperation(d)), hooks);
}

}  // namespace ops
