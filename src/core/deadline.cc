#include "core/deadline.h"

namespace core {

std::chrono::nanoseconds Deadline::left(const Clock& clock) const {
  using std::chrono::nanoseconds;
  if (!at_) return nanoseconds::max();
  const auto now = clock.now();
  if (now >= *at_) return nanoseconds::zero();
  // Both ends may lie anywhere on the clock: the difference is taken without overflow.
  const auto at = std::chrono::duration_cast<nanoseconds>(at_->time_since_epoch()).count();
  const auto from = std::chrono::duration_cast<nanoseconds>(now.time_since_epoch()).count();
  nanoseconds::rep left = 0;
  if (__builtin_sub_overflow(at, from, &left)) return nanoseconds::max();
  return nanoseconds(left);
}

}  // namespace core
