// A client bounded by its call: every request carries the time left and the
// stop; one whose time has run out or whose stop is raised is not sent; a
// change marks its send in one step with the stop, so that a cancel either
// prevents it or finds it sent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/client.h"
#include "core/clock.h"
#include "core/stop.h"
#include "testing/fake_clock.h"
#include "testing/fake_transport.h"

namespace api {
namespace {

using namespace std::chrono_literals;
using testing_support::FakeClock;
using testing_support::FakeTransport;

constexpr char kDeployment[] = R"({"deployment":{"id":"d1","name":"lab"}})";

/// Each kind of request the client makes, with whether it changes anything.
struct Call {
  std::string name;
  bool changes;
  std::function<core::Status(const Client&)> run;
};

template <class T>
core::Status outcomeOf(core::Result<T> result) {
  ZQV_TRY(std::move(result));
  return core::ok();
}

CreateDeploymentRequest labCore() {
  CreateDeploymentRequest request;
  request.Name = "lab";
  return request;
}

std::vector<Call> calls() {
  return {
      {"read", false, [](const Client& c) { return outcomeOf(c.Deployment("d1")); }},
      {"conditional read", false, [](const Client& c) { return outcomeOf(c.DeploymentResponseSince("d1", "t")); }},
      {"list", false, [](const Client& c) { return outcomeOf(c.ListDeploymentRows()); }},
      {"stop", true, [](const Client& c) { return outcomeOf(c.Stop("d1")); }},
      {"destroy", true, [](const Client& c) { return outcomeOf(c.Destroy("d1")); }},
      {"create", true, [](const Client& c) { return outcomeOf(c.CreateDeployment(labCore()).result); }},
  };
}

TEST(CallBounds, EveryRequestCarriesTheTimeLeftAndTheStop) {
  auto transport = std::make_shared<FakeTransport>();
  transport->setHandler([](const HttpRequest&) { return HttpResponse{500, "{}"}; });
  const Client plain("https://api.example.test", "tok", transport);
  FakeClock clock;
  core::StopToken stop;
  const Client bounded = plain.bounded({.clock = &clock, .deadline = core::Deadline::after(clock, 30s), .stop = &stop});
  clock.sleep(10s);
  for (const Call& call : calls()) {
    (void)call.run(plain);
    EXPECT_EQ(transport->lastRequest().timeout, 0ns) << call.name << ": the transport's own limit";
    EXPECT_EQ(transport->lastRequest().stop, nullptr) << call.name;
    (void)call.run(bounded);
    EXPECT_EQ(transport->lastRequest().timeout, 20s) << call.name;
    EXPECT_EQ(transport->lastRequest().stop, &stop) << call.name;
  }
  EXPECT_TRUE(stop.sendBegun()) << "the changes marked their send";
}

TEST(CallBounds, OnlyAChangeMarksItsSend) {
  auto transport = std::make_shared<FakeTransport>();
  transport->setHandler([](const HttpRequest&) { return HttpResponse{200, kDeployment}; });
  for (const Call& call : calls()) {
    core::StopToken stop;
    (void)call.run(Client("https://api.example.test", "tok", transport).bounded({.stop = &stop}));
    EXPECT_EQ(stop.sendBegun(), call.changes) << call.name;
  }
}

// Nothing goes out once the call's time has run out or its stop is raised;
// the failure says which, and a create that never left is known not to have
// created anything.
TEST(CallBounds, NothingIsSentPastTheDeadlineOrAfterTheStop) {
  FakeClock clock;
  const core::Deadline deadline = core::Deadline::after(clock, 5s);
  clock.sleep(5s);
  for (const bool stopped : {false, true}) {
    for (const Call& call : calls()) {
      auto transport = std::make_shared<FakeTransport>();
      core::StopToken stop;
      CallBounds bounds{.stop = &stop};
      if (stopped) {
        stop.requestStop();
      } else {
        bounds.clock = &clock;
        bounds.deadline = deadline;
      }
      const Client client = Client("http://alice:s3cret@api.example.test", "tok", transport).bounded(bounds);
      const core::Status result = call.run(client);
      ASSERT_FALSE(result) << call.name;
      EXPECT_EQ(isCallStopped(result.error()), stopped) << call.name << ": " << result.error().message;
      EXPECT_EQ(isDeadlineReached(result.error()), !stopped) << call.name << ": " << result.error().message;
      EXPECT_EQ(transport->requestCount(), 0u) << call.name;
      EXPECT_FALSE(stop.sendBegun()) << call.name;
      EXPECT_EQ(result.error().message.find("s3cret"), std::string::npos) << result.error().message;
    }
    auto transport = std::make_shared<FakeTransport>();
    core::StopToken stop;
    if (stopped) stop.requestStop();
    const Client client = Client("https://api.example.test", "tok", transport)
                              .bounded(stopped ? CallBounds{.stop = &stop} : CallBounds{.clock = &clock, .deadline = deadline});
    EXPECT_TRUE(client.CreateDeployment(labCore()).refused) << "a create never sent created nothing";
  }
}

TEST(CallBounds, TheMarksAreFoundThroughWrappingAndNowhereElse) {
  const core::Error late = deadlineReached("Get \"u\": Timeout was reached");
  const core::Error stopped = callStopped("Get \"u\": abandoned: the call was stopped");
  EXPECT_TRUE(isDeadlineReached(late));
  EXPECT_FALSE(isCallStopped(late));
  EXPECT_TRUE(isCallStopped(stopped));
  EXPECT_FALSE(isDeadlineReached(stopped));
  EXPECT_TRUE(isDeadlineReached(core::wrap("reading deployment d1: ", core::wrap("again: ", late))));
  EXPECT_TRUE(isCallStopped(core::wrap("reading deployment d1: ", stopped)));

  // The same words from anywhere else are not the marks.
  for (const core::Error& other :
       {core::Error("Get \"u\": Timeout was reached"), core::Error("the call's time ran out"),
        core::Error("the call was stopped"), decodeAPIError(HttpResponse{500, R"({"code":"","message":"x"})"}),
        core::Error("x", core::Error("the call was stopped", core::Error("deeper")))}) {
    EXPECT_FALSE(isDeadlineReached(other)) << other.message;
    EXPECT_FALSE(isCallStopped(other)) << other.message;
  }
}

// Against a service that never answers, a read ends when its call's time
// runs out, and at once when its stop is raised.
TEST(CallBounds, AStalledReadEndsAtTheDeadlineOrTheStop) {
  auto transport = std::make_shared<FakeTransport>();
  transport->stall();
  const core::SystemClock clock;
  const Client client("https://api.example.test", "tok", transport);

  const auto start = std::chrono::steady_clock::now();
  auto late = client.bounded({.clock = &clock, .deadline = core::Deadline::after(clock, 300ms)}).Deployment("d1");
  ASSERT_FALSE(late);
  EXPECT_TRUE(isDeadlineReached(late.error())) << late.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  core::StopToken stop;
  core::Result<api::Deployment> stopped = core::fail(std::string("not run"));
  std::thread reader([&] { stopped = client.bounded({.stop = &stop}).Deployment("d1"); });
  transport->waitForRequests(2);
  stop.requestStop();
  reader.join();
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(isCallStopped(stopped.error())) << stopped.error().message;
}

// A stop raised while a change is about to go out: the change is either not
// sent (and the call says it was stopped) or marked as sent before the stop
// took hold, never sent unmarked or after a cancel that found nothing begun.
TEST(CallBounds, AStopRacingAChangeEitherPreventsItOrFindsItSent) {
  constexpr int kRounds = 200;
  auto transport = std::make_shared<FakeTransport>();
  transport->setHandler([](const HttpRequest&) { return HttpResponse{200, kDeployment}; });
  const Client client("https://api.example.test", "tok", transport);
  int prevented = 0;
  for (int i = 0; i < kRounds; ++i) {
    core::StopToken stop;
    const std::size_t before = transport->requestCount();
    std::atomic<int> ready{0};
    core::Result<api::Deployment> result = core::fail(std::string("not run"));
    std::thread sender([&] {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
      result = client.bounded({.stop = &stop}).Stop("d1");
    });
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    stop.requestStop();
    const bool sentSeen = stop.sendBegun();
    sender.join();
    const bool sent = transport->requestCount() > before;
    EXPECT_TRUE(!sent || stop.sendBegun()) << "round " << i << ": sent unmarked";
    EXPECT_TRUE(sentSeen || !sent) << "round " << i << ": sent after the cancel found nothing begun";
    if (!stop.sendBegun()) {
      ++prevented;
      ASSERT_FALSE(result);
      EXPECT_TRUE(isCallStopped(result.error())) << result.error().message;
    }
  }
  RecordProperty("prevented", prevented);
}

}  // namespace
}  // namespace api
