#pragma once
/// The time a call may take, passed down to every blocking step so that the
/// call ends within its bound whatever its steps meet.

#include <chrono>
#include <optional>

#include "core/clock.h"

namespace core {

/// A point on a Clock's monotonic time after which a call's work is over, or
/// none. A value: copied into whatever works for the call.
class Deadline {
 public:
  /// No bound: the steps keep their own limits.
  static Deadline never() { return Deadline(); }
  /// `d` from now on `clock`, held at the clock's last representable time
  /// rather than wrapping past it; a negative `d` has passed already.
  static Deadline after(const Clock& clock, std::chrono::nanoseconds d) {
    return Deadline(saturatingAdd(clock.now(), d));
  }

  bool bounded() const { return at_.has_value(); }
  /// The time left on `clock`: zero once passed, never negative;
  /// std::chrono::nanoseconds::max() when unbounded.
  std::chrono::nanoseconds left(const Clock& clock) const;
  /// True once `clock` has reached the deadline; never when unbounded.
  bool passed(const Clock& clock) const { return at_ && clock.now() >= *at_; }

  /// The earlier of the two: a step bounded by its own limit as well as by its call's.
  static Deadline earlier(const Deadline& a, const Deadline& b) {
    if (!a.at_) return b;
    if (!b.at_) return a;
    return *a.at_ <= *b.at_ ? a : b;
  }

  bool operator==(const Deadline&) const = default;

 private:
  Deadline() = default;
  explicit Deadline(std::chrono::steady_clock::time_point at) : at_(at) {}

  std::optional<std::chrono::steady_clock::time_point> at_;
};

}  // namespace core
