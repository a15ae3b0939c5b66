/*
 * Waits on a deployment's long-running operation by polling the service until a completion test
 * decides, the deadline passes or a stop is raised. Each cycle of waitForDeployment tests the held
 * record, checks deadline and stop, may resume a stalled provisioning worker, reports progress,
 * sleeps, then fetches the record again with a conditional read. The stale check parses the
 * record's RFC 3339 update stamp against wall-clock time, while the deadline and elapsed times use
 * the context's clock. progressLines turns the per-cycle reports into throttled lines on ctx.err,
 * and commandWait adds the interrupt notice on the first report.
 */
#include "cli/waits.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <utility>

#include "cli/console.h"
#include "cli/interrupt.h"
#include "core/clock.h"
#include "core/deadline.h"
#include "core/text.h"

namespace cli {

namespace {

using namespace std::chrono_literals;

// One cycle per interval, so an unchanged stage is reported every 5 s and progressLines prints
// only about one report in six.
constexpr auto kPollInterval = 5s;
// An unchanged stage is printed again once its last print is 30 s or more old.
constexpr auto kProgressRepeat = 30s;
// A job is stale only when it is more than 300 s behind; exactly 300 s is not.
constexpr auto kStaleAfter = 300s;

/// "[stage] message", the stage standing in for a blank message.
std::string jobStage(const api::JobSummary& job) {
  // Stage "booting" with an empty message gives "[booting] booting".
  return "[" + job.Stage + "] " + firstNonEmpty({job.Message, job.Stage});
}

// --- RFC 3339 -------------------------------------------------------------

/// Reads exactly `width` ASCII digits at `pos`.
bool digits(std::string_view text, std::size_t& pos, std::size_t width, int& value) {
  // pos moves only on success, so a failed read leaves it in place; value may be partly written.
  if (pos + width > text.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += width;
  return true;
}

bool literal(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

// Accepts only the fixed layout "YYYY-MM-DDTHH:MM:SS" with an upper-case 'T', then an optional
// fraction, then a zone; anything else fails with the whole text in the message.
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
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // date.ok() rejects days such as February 30; a leap second of 60 is rejected too.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return bad();

  // Fractional seconds: any number of digits, kept to the nanosecond.
  std::int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t count = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past the ninth are consumed but dropped, so the fraction is truncated, not rounded.
      if (count < 9) nanos = nanos * 10 + (text[pos] - '0');
      ++count;
      ++pos;
    }
    if (count == 0) return bad();
    // Scales to nanoseconds: ".5" reads 5, one digit, then is multiplied by ten eight times to
    // give 500000000.
    for (std::size_t i = count; i < 9; ++i) nanos *= 10;
  }

  std::chrono::seconds offset{0};
  // Only an upper-case 'Z' means UTC; a lower-case one falls through to the error.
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
    // "+02:00" gives 7200 s, so a local 12:00 becomes 10:00 UTC below.
    offset = sign * (std::chrono::hours(offsetHours) + std::chrono::minutes(offsetMinutes));
  } else {
    return bad();
  }
  // Nothing may follow the zone.
  if (pos != text.size()) return bad();

  const auto local = std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
                     std::chrono::seconds(second);
  const auto utc = local - offset;
  // The cast to the system clock's tick drops whatever nanoseconds that tick cannot hold.
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::sys_time<std::chrono::nanoseconds>(utc) + std::chrono::nanoseconds(nanos));
}

std::string deploymentStage(const api::Deployment& d) {
  // An attach test that has not succeeded wins over the provider job; with neither job, lifecycle
  // detail, then state, then "waiting".
  if (d.AttachTestJob && d.AttachTestJob->Status != "succeeded") return jobStage(*d.AttachTestJob);
  if (d.ProviderJob) return jobStage(*d.ProviderJob);
  return firstNonEmpty({d.lifecycle.Detail, d.State, "waiting"});
}

bool staleProvisioningJob(const api::Deployment& d, std::chrono::system_clock::time_point now) {
  if (!d.ProviderJob || d.ProviderJob->Status != "running" || d.ProviderJob->Stage != "checking_hosted_status") {
    return false;
  }
  // A stamp that does not parse counts as not stale, so such a record never triggers a resume.
  const auto updated = parseRFC3339(d.UpdatedAt);
  if (!updated) return false;
  return now - *updated > kStaleAfter;
}

core::Error waitTimeoutError(std::string_view id) {
  std::string message = "OPERATION_TIMEOUT: deployment ";
  message += id;
  // The id appears raw in the text but shell-quoted in the command, so the command can be pasted
  // as is.
  message += " remains active; continue with `zqv operations wait " + core::shellWord(id) + "`";
  return core::Error(std::move(message));
}

std::string Progress::line() const {
  if (kind == Kind::staleWorker) return deploymentId + ": stale worker detected; safely resuming the existing operation";
  return deploymentId + ": " + stage;
}

namespace {

// Without a stop token the wait can never be stopped.
bool stopRaised(const WaitHooks& hooks) { return hooks.stop != nullptr && hooks.stop->stopRequested(); }

void report(const WaitHooks& hooks, Progress progress) {
  if (hooks.progress) hooks.progress(progress);
}

/// The wait's sleep between polls; true when the stop signal cut it short
/// (or was raised while it slept).
bool pause(const Context& ctx, const WaitHooks& hooks) {
  // Without a stop token the sleep runs its full interval and cannot be cut short.
  if (hooks.stop == nullptr) {
    ctx.sleeper.sleep(kPollInterval);
    return false;
  }
  return ctx.sleeper.sleepUnlessStopped(kPollInterval, *hooks.stop);
}

WaitResult stoppedWith(api::Deployment deployment) {
  return {std::move(deployment), core::fail("wait stopped"), WaitEnd::stopped};
}

WaitResult timedOutWith(api::Deployment deployment) {
  core::Error error = waitTimeoutError(deployment.ID);
  return {std::move(deployment), core::fail(std::move(error)), WaitEnd::timedOut};
}

}  // namespace

WaitResult waitForDeployment(const Context& ctx, const api::Client& client, api::Deployment deployment,
                             std::chrono::nanoseconds timeout, const CompletionTest& done, const WaitHooks& hooks) {
  const auto start = ctx.clock.now();
  // Saturates: the longest --timeout the grammar accepts waits "for ever"
  // instead of wrapping around into the past.
  const auto deadline = core::saturatingAdd(start, timeout);
  // Every request of the wait gets at most the time left and ends with the
  // stop: a slow service cannot hold the wait past its deadline.
  const api::Client bounded =
      client.bounded({.clock = &ctx.clock, .deadline = core::Deadline::after(ctx.clock, timeout), .stop = hooks.stop});
  // UpdatedAt of the record returned by the last successful resume; until the record changes, the
  // same stall is not resumed twice.
  std::string resumedStaleUpdate;

  for (;;) {
    // The test comes first, so a record that is already done returns at once, with no report,
    // sleep or request.
    const core::Result<bool> complete = done(deployment);
    if (!complete) return {std::move(deployment), core::fail(complete.error()), WaitEnd::failed};
    if (*complete) return {std::move(deployment), core::ok(), WaitEnd::complete};

    // Strictly later than the deadline, and checked before the stop, so a wait that is both late
    // and stopped ends as timed out.
    if (ctx.clock.now() > deadline) return timedOutWith(std::move(deployment));
    if (stopRaised(hooks)) return stoppedWith(std::move(deployment));

    // Wall-clock time here because UpdatedAt is the service's time, not the context's clock.
    if (hooks.resumeStaleWorker && staleProvisioningJob(deployment, ctx.clock.wallNow()) &&
        deployment.UpdatedAt != resumedStaleUpdate) {
      // The notice is reported before the resume request is sent, so the request follows the line.
      report(hooks, {Progress::Kind::staleWorker, deployment.ID, "", ctx.clock.now() - start});
      if (stopRaised(hooks)) return stoppedWith(std::move(deployment));
      // A failed resume is dropped: the next cycle may detect the stale
      // worker again and retry.
      if (auto resumed = bounded.ResumeResponse(deployment.ID)) {
        deployment = std::move(resumed->deployment);
        resumedStaleUpdate = deployment.UpdatedAt;
      }
    }

    // Reported every cycle with the record the wait now holds, which may be the resumed one.
    report(hooks, {Progress::Kind::stage, deployment.ID, deploymentStage(deployment), ctx.clock.now() - start});

    if (pause(ctx, hooks)) return stoppedWith(std::move(deployment));

    // The read is conditional on UpdatedAt; an empty answer means the record has not changed.
    auto polled = bounded.DeploymentResponseSince(deployment.ID, deployment.UpdatedAt);
    if (!polled) {
      // A poll cut short (or not sent) at the deadline is the time-out itself.
      if (api::isDeadlineReached(polled.error())) return timedOutWith(std::move(deployment));
      if (api::isCallStopped(polled.error())) return stoppedWith(std::move(deployment));
      return {std::move(deployment), core::fail(polled.error()), WaitEnd::requestFailed};
    }
    // Only a changed record replaces the held one.
    if (*polled) deployment = std::move((*polled)->deployment);
    // A stop raised while the poll was in flight ends the wait here, before
    // anything else is sent.
    if (stopRaised(hooks)) return stoppedWith(std::move(deployment));
  }
}

WaitResult waitForRuntime(const Context& ctx, const api::Client& client, api::Deployment deployment,
                          std::chrono::nanoseconds timeout, const WaitHooks& hooks) {
  return waitForDeployment(ctx, client, std::move(deployment), timeout, runtimeReady, hooks);
}

WaitResult waitForAttach(const Context& ctx, const api::Client& client, api::Deployment deployment,
                         std::chrono::nanoseconds timeout, const WaitHooks& hooks) {
  return waitForDeployment(ctx, client, std::move(deployment), timeout, attachVerified, hooks);
}

WaitResult waitForStopped(const Context& ctx, const api::Client& client, api::Deployment deployment,
                          std::chrono::nanoseconds timeout, const WaitHooks& hooks) {
  return waitForDeployment(ctx, client, std::move(deployment), timeout, stopped, hooks);
}

WaitHooks progressLines(Context& ctx) {
  struct Shown {
    std::string stage;
    std::optional<std::chrono::nanoseconds> at;
  };
  // Shared so every copy of the callback shares the last shown stage and time.
  auto shown = std::make_shared<Shown>();
  return {[&ctx, shown](const Progress& p) {
            if (p.kind == Progress::Kind::stage) {
              // "booting" shown at 0 s is skipped at 5 s through 25 s and shown again at 30 s; a
              // new stage at 12 s shows at once. Stale-worker notices skip this test and leave
              // Shown unchanged.
              if (shown->at && p.stage == shown->stage && p.elapsed - *shown->at < kProgressRepeat) return;
              shown->stage = p.stage;
              shown->at = p.elapsed;
            }
            // Flushed per line so each appears while the wait still sleeps.
            ctx.err << ctx.err.line(p.line()) << '\n';
            ctx.err.flush();
          },
          nullptr};
}

namespace {

/// A wait of zqv's own commands: progressLines, and the interrupt notice
/// from the first cycle that really waits (a record already done leaves the
/// signal dispositions alone).
WaitResult commandWait(Context& ctx, const api::Client& client, api::Deployment deployment,
                       std::chrono::nanoseconds timeout, const CompletionTest& done) {
  // Empty until the first report, which comes only after the completion test said not done; held
  // until commandWait returns.
  std::optional<InterruptNotice> interrupt;
  WaitHooks hooks = progressLines(ctx);
  hooks.progress = [&, print = std::move(hooks.progress)](const Progress& p) {
    // The notice carries the shell-quoted id passed through ctx.err.line.
    if (!interrupt) interrupt.emplace(interruptNotice(ctx.err.line(core::shellWord(p.deploymentId)).text));
    print(p);
  };
  // hooks capture interrupt and ctx by reference, which holds because the wait returns before this
  // frame ends.
  return waitForDeployment(ctx, client, std::move(deployment), timeout, done, hooks);
}

}  // namespace

WaitResult waitForRuntime(Context& ctx, const api::Client& client, api::Deployment deployment,
                          std::chrono::nanoseconds timeout) {
  return commandWait(ctx, client, std::move(deployment), timeout, runtimeReady);
}

WaitResult waitForAttach(Context& ctx, const api::Client& client, api::Deployment deployment,
                         std::chrono::nanoseconds timeout) {
  return commandWait(ctx, client, std::move(deployment), timeout, attachVerified);
}

WaitResult waitForStopped(Context& ctx, const api::Client& client, api::Deployment deployment,
                          std::chrono::nanoseconds timeout) {
  return commandWait(ctx, client, std::move(deployment), timeout, stopped);
}

}  // namespace cli
