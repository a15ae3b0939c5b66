#pragma once
/// Time seams: the waits and the login are tested with a fake clock and a
/// sleeper that only advances it.

#include <chrono>

namespace core {

class StopToken;

struct Clock {
  virtual ~Clock() = default;
  /// Monotonic time, for deadlines and intervals.
  virtual std::chrono::steady_clock::time_point now() const = 0;
  /// Wall-clock time, for comparing with the service's time stamps.
  virtual std::chrono::system_clock::time_point wallNow() const = 0;
};

struct Sleeper {
  virtual ~Sleeper() = default;
  virtual void sleep(std::chrono::nanoseconds d) const = 0;
  /// Sleeps `d` unless `stop` is raised first; true when it was raised. This
  /// form looks at the signal before and after sleeping, which is all a
  /// sleeper that does not really wait needs; ThreadSleeper wakes at once.
  virtual bool sleepUnlessStopped(std::chrono::nanoseconds d, const StopToken& stop) const;
};

/// `start` plus `d`, held at the clock's last representable time instead of
/// wrapping past it, so a very long (but valid) duration never ends early.
inline std::chrono::steady_clock::time_point saturatingAdd(std::chrono::steady_clock::time_point start,
                                                           std::chrono::nanoseconds d) {
  using TimePoint = std::chrono::steady_clock::time_point;
  const auto step = std::chrono::duration_cast<TimePoint::duration>(d);
  if (step.count() > 0 && start > TimePoint::max() - step) return TimePoint::max();
  if (step.count() < 0 && start < TimePoint::min() - step) return TimePoint::min();
  return start + step;
}

struct SystemClock final : Clock {
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wallNow() const override { return std::chrono::system_clock::now(); }
};

struct ThreadSleeper final : Sleeper {
  void sleep(std::chrono::nanoseconds d) const override;
  bool sleepUnlessStopped(std::chrono::nanoseconds d, const StopToken& stop) const override;
};

}  // namespace core
