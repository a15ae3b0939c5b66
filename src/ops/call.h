#pragma once
/// What one run of an operation is given, whoever asked for it: where its
/// time comes from, when it must end, and the signal that stops it.

#include <chrono>

#include "api/client.h"
#include "api/transport.h"
#include "core/clock.h"
#include "core/deadline.h"
#include "core/error.h"
#include "core/stop.h"

namespace ops {

/// When a call's work is over (core::Deadline: never, or a point on a clock).
using Deadline = core::Deadline;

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
/// abandoned when the call is stopped; a change is never sent once it is.
inline api::Client forCall(const api::Client& client, const Call& call) {
  return client.bounded(api::CallBounds{&call.clock, call.deadline, call.stop});
}

/// True when `error` is a request cut short because its call's time ran out.
inline bool cutByDeadline(const core::Error& error) { return api::isDeadlineReached(error); }

}  // namespace ops
