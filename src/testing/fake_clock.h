#pragma once
/// A clock whose time moves only when the code under test sleeps, for tests
/// of waits and polls that must not really wait.

#include <chrono>
#include <vector>

#include "core/clock.h"

namespace testing_support {

/// Wall-clock time the fake clock starts at: 2026-03-01T12:00:00Z.
inline std::chrono::system_clock::time_point startWall() {
  using namespace std::chrono;
  return sys_days(year(2026) / March / 1) + hours(12);
}

/// A clock whose time moves only when its sleeper sleeps; every sleep is kept.
class FakeClock final : public core::Clock, public core::Sleeper {
 public:
  std::chrono::steady_clock::time_point now() const override { return steady_; }
  std::chrono::system_clock::time_point wallNow() const override { return wall_; }
  void sleep(std::chrono::nanoseconds d) const override {
    steady_ += d;
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    sleeps.push_back(d);
  }
  /// Time passed since the start.
  std::chrono::nanoseconds elapsed() const { return steady_ - std::chrono::steady_clock::time_point{}; }

  mutable std::vector<std::chrono::nanoseconds> sleeps;

 private:
  mutable std::chrono::steady_clock::time_point steady_{};
  mutable std::chrono::system_clock::time_point wall_ = startWall();
};

}  // namespace testing_support
