// A call's deadline as a value on a clock, and the stop's mark of a change
// sent: the check before a send and a cancel from another thread never both
// miss each other.
#include "core/deadline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "core/stop.h"
#include "testing/fake_clock.h"

namespace core {
namespace {

using namespace std::chrono_literals;
using testing_support::FakeClock;

/// A clock standing a minute before the last time it can represent.
struct LateClock final : Clock {
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::time_point::max() - 1min;
  }
  std::chrono::system_clock::time_point wallNow() const override { return {}; }
};

TEST(Deadline, NeverIsUnboundedAndNeverPasses) {
  FakeClock clock;
  const Deadline never = Deadline::never();
  EXPECT_FALSE(never.bounded());
  clock.sleep(24h * 365 * 100);
  EXPECT_FALSE(never.passed(clock));
  EXPECT_EQ(never.left(clock), std::chrono::nanoseconds::max());
}

TEST(Deadline, TimeLeftRunsDownToZeroAndStaysThere) {
  FakeClock clock;
  const Deadline deadline = Deadline::after(clock, 300ms);
  EXPECT_TRUE(deadline.bounded());
  EXPECT_EQ(deadline.left(clock), 300ms);
  clock.sleep(299ms);
  EXPECT_EQ(deadline.left(clock), 1ms);
  EXPECT_FALSE(deadline.passed(clock));
  clock.sleep(1ms);
  EXPECT_TRUE(deadline.passed(clock));
  EXPECT_EQ(deadline.left(clock), 0ns);
  clock.sleep(1h);
  EXPECT_EQ(deadline.left(clock), 0ns) << "never negative";

  EXPECT_TRUE(Deadline::after(clock, -5s).passed(clock));
  EXPECT_EQ(Deadline::after(clock, -5s).left(clock), 0ns);
  EXPECT_TRUE(Deadline::after(clock, 0ns).passed(clock));
}

TEST(Deadline, AVeryLongBoundSaturatesInsteadOfWrapping) {
  const LateClock late;
  const Deadline deadline = Deadline::after(late, std::chrono::nanoseconds::max());
  EXPECT_TRUE(deadline.bounded());
  EXPECT_FALSE(deadline.passed(late));
  EXPECT_GE(deadline.left(late), 1min);

  // Between a clock near its start and a deadline near its end the time
  // left is still right (or held at the largest duration).
  FakeClock early;
  EXPECT_EQ(Deadline::after(early, std::chrono::nanoseconds::max()).left(early), std::chrono::nanoseconds::max());
}

TEST(Deadline, EarlierOfTwo) {
  FakeClock clock;
  const Deadline soon = Deadline::after(clock, 1s);
  const Deadline later = Deadline::after(clock, 1min);
  EXPECT_EQ(Deadline::earlier(soon, later), soon);
  EXPECT_EQ(Deadline::earlier(later, soon), soon);
  EXPECT_EQ(Deadline::earlier(Deadline::never(), later), later);
  EXPECT_EQ(Deadline::earlier(soon, Deadline::never()), soon);
  EXPECT_FALSE(Deadline::earlier(Deadline::never(), Deadline::never()).bounded());
}

TEST(StopToken, BeginSendRefusesOnceStoppedAndMarksOtherwise) {
  StopToken fresh;
  EXPECT_FALSE(fresh.sendBegun());
  EXPECT_TRUE(fresh.beginSend());
  EXPECT_TRUE(fresh.sendBegun());
  fresh.requestStop();
  EXPECT_TRUE(fresh.sendBegun()) << "a late stop still finds the send";

  StopToken stopped;
  stopped.requestStop();
  EXPECT_FALSE(stopped.beginSend());
  EXPECT_FALSE(stopped.sendBegun());
}

// A cancel raced against the check before a send: either the send is
// refused, or the cancel finds it begun. Run many times so that both
// orders (and their closest interleavings) come up.
TEST(StopToken, ACancelRacingASendEitherPreventsItOrSeesIt) {
  constexpr int kRounds = 300;
  int refused = 0;
  int seen = 0;
  for (int i = 0; i < kRounds; ++i) {
    auto token = std::make_unique<StopToken>();
    std::atomic<int> ready{0};
    bool sent = false;
    bool sawSent = false;
    std::thread sender([&] {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
      sent = token->beginSend();
    });
    std::thread canceller([&] {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
      token->requestStop();
      sawSent = token->sendBegun();
    });
    sender.join();
    canceller.join();
    if (sent) {
      EXPECT_TRUE(sawSent) << "round " << i << ": the change went out unseen by the cancel";
      ++seen;
    } else {
      EXPECT_FALSE(token->sendBegun()) << "round " << i;
      ++refused;
    }
  }
  EXPECT_EQ(refused + seen, kRounds);
}

}  // namespace
}  // namespace core
