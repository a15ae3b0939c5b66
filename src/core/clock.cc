/*
 * Default stop-aware sleep for any Sleeper, and the real-thread sleeper. The real one waits on the
 * stop token itself, so a stop can cut the wait short.
 */
#include "core/clock.h"

#include <thread>

#include "core/stop.h"

namespace core {

bool Sleeper::sleepUnlessStopped(std::chrono::nanoseconds d, const StopToken& stop) const {
  if (stop.stopRequested()) return true;
  sleep(d);
  return stop.stopRequested();
}

void ThreadSleeper::sleep(std::chrono::nanoseconds d) const { std::this_thread::sleep_for(d); }

// Delegates to the token's timed wait, which returns early when stop is raised.
bool ThreadSleeper::sleepUnlessStopped(std::chrono::nanoseconds d, const StopToken& stop) const {
  return stop.waitFor(d);
}

}  // namespace core
