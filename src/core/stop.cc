#include "core/stop.h"

#include "core/clock.h"

namespace core {

void StopToken::requestStop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  raised_.notify_all();
}

bool StopToken::stopRequested() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

bool StopToken::beginSend() const {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  sent_ = true;
  return true;
}

bool StopToken::sendBegun() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

bool StopToken::waitFor(std::chrono::nanoseconds d) const {
  std::unique_lock lock(mutex_);
  // Measured on the steady clock, so a change of the wall clock neither
  // shortens nor stretches the sleep.
  const auto until = saturatingAdd(std::chrono::steady_clock::now(), d);
  return raised_.wait_until(lock, until, [this] { return stopped_; });
}

}  // namespace core
