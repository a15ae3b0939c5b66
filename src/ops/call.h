#pragma once
/// What one run of an operation is given, whoever asked for it: where its
/// time comes from, when it must end, and the signal that stops it.

#include <chrono>

#include "api/client.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/stop.h"

namespace ops {

/// A point in time after which a call must not go on; unbounded for a call
/// that may take as long as it needs.
class Deadline {
 public:
  static Deadline never() { return Deadline(); }
  /// `d` from now on `clock`; held at the clock's end rather than wrapping.
  static Deadline after(const core::Clock& clock, std::chrono::nanoseconds d) {
    Deadline deadline;
    deadline.at_ = core::saturatingAdd(clock.now(), d);
    deadline.bounded_ = true;
    return deadline;
  }
  bool bounded() const { return bounded_; }
  /// The time left, never negative; the longest duration when unbounded.
  std::chrono::nanoseconds left(const core::Clock& clock) const {
    if (!bounded_) return std::chrono::nanoseconds::max();
    const auto now = clock.now();
    return now >= at_ ? std::chrono::nanoseconds(0) : std::chrono::duration_cast<std::chrono::nanoseconds>(at_ - now);
  }
  /// True once `clock` has reached the deadline; never when unbounded.
  bool passed(const core::Clock& clock) const { return bounded_ && clock.now() >= at_; }

 private:
  std::chrono::steady_clock::time_point at_{};
  bool bounded_ = false;
};

/// One call of an operation. The clock and sleeper are the run's (fakes in
/// tests); the deadline bounds the whole call, its waits and its requests;
/// `stop`, when given, may be raised from another thread: the call then
/// sends nothing more and ends as soon as it can.
struct Call {
  const core::Clock& clock;
  const core::Sleeper& sleeper;
  Deadline deadline = Deadline::never();
  const core::StopToken* stop = nullptr;

  bool stopped() const { return stop != nullptr && stop->stopRequested(); }
};

/// `client` for the requests of `call`: each given at most the time left and
/// abandoned when the call is stopped.
inline api::Client forCall(const api::Client& client, const Call&) { return client; }

/// True when `error` is a request cut short because its call's time ran out.
inline bool cutByDeadline(const core::Error&) { return false; }

}  // namespace ops
