// The program loop driven through a fake terminal: keys go in through a
// pipe, every drawn screen is kept, and the loop runs on a thread of its own
// while the test types.

#include "tui/program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "fake_client.h"

namespace tui {
namespace {

using namespace std::chrono_literals;
using tui_test::deployment;
using tui_test::FakeClient;
using tui_test::row;
using tui_test::stoppedOne;
using tui_test::stopping;

// Long enough for any honest wait on a loaded machine; only a hang reaches it.
constexpr auto kPatience = 20s;

std::string plain(const Text& text) {
  std::string out;
  for (const Line& line : text) out += line.plain() + "\n";
  return out;
}

class FakeTerminal final : public Terminal {
 public:
  FakeTerminal() {
    if (::pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~FakeTerminal() override {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }

  core::Status startResult = core::ok();
  /// A descriptor to hand out as the input instead of the pipe's.
  int inputOverride = -1;

  core::Status start() override {
    record("start");
    return startResult;
  }
  int inputFd() const override { return inputOverride >= 0 ? inputOverride : fds_[0]; }
  TerminalSize size() override {
    std::lock_guard lock(mutex_);
    return size_;
  }
  void draw(const Text& screen) override {
    std::lock_guard lock(mutex_);
    screens_.push_back(screen);
    changed_.notify_all();
  }
  void invalidate() override { record("invalidate"); }
  void suspend() override { record("suspend"); }
  void resume() override { record("resume"); }
  void restore() override { record("restore"); }

  /// Bytes as the terminal would send them for keys typed or pasted.
  void type(std::string_view bytes) { ASSERT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  void closeInput() {
    ::close(fds_[1]);
    fds_[1] = -1;
  }
  /// The window changes size, and the kernel says so.
  void resize(int width, int height) {
    {
      std::lock_guard lock(mutex_);
      size_ = {width, height};
    }
    ::kill(::getpid(), SIGWINCH);
  }

  /// Waits until the last screen drawn satisfies `done`.
  bool waitFor(const std::function<bool(const Text&)>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return !screens_.empty() && done(screens_.back()); });
  }
  /// Waits until more than `count` screens have been drawn.
  bool waitForDraws(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return screens_.size() > count; });
  }
  bool waitForText(const std::string& text) {
    return waitFor([&](const Text& screen) { return plain(screen).find(text) != std::string::npos; });
  }
  std::vector<Text> screens() const {
    std::lock_guard lock(mutex_);
    return screens_;
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  void record(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }

  int fds_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  TerminalSize size_{100, 30};
  std::vector<Text> screens_;
  std::vector<std::string> events_;
};

/// The loop on a thread of its own, joined at the end.
class Running {
 public:
  Running(FakeTerminal& terminal, std::shared_ptr<FakeClient> client, ProgramOptions options = {}) {
    if (options.intervals.detailPoll == Intervals{}.detailPoll) options.intervals.detailPoll = 20ms;
    thread_ = std::thread([&terminal, client, options, this] { status_ = runInteractive(terminal, client, options); });
  }
  ~Running() {
    if (thread_.joinable()) thread_.join();
  }
  core::Status finish() {
    thread_.join();
    return status_;
  }

 private:
  std::thread thread_;
  core::Status status_;
};

/// The line drawn in the selected-row style.
std::string selectedRow(const Text& screen) {
  for (const Line& line : screen)
    for (const Span& span : line.spans)
      if (span.style.background) return line.plain();
  return {};
}

std::shared_ptr<FakeClient> clientWithList() {
  auto client = std::make_shared<FakeClient>();
  client->listResult = api::DeploymentRows{{row("dep-1", "lab-1"), row("dep-2", "lab-2")}};
  return client;
}

int count(const std::vector<std::string>& calls, const std::string& prefix) {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.starts_with(prefix); }));
}

TEST(ProgramTest, QuitGivesTheTerminalBack) {
  FakeTerminal terminal;
  auto client = clientWithList();
  Running loop(terminal, client);
  ASSERT_TRUE(terminal.waitForText("lab-2"));
  terminal.type("q");
  ASSERT_TRUE(loop.finish());
  const std::vector<std::string> events = terminal.events();
  EXPECT_EQ(events.front(), "start");
  EXPECT_EQ(events.back(), "restore");
  EXPECT_EQ(client->calls(), std::vector<std::string>{"ListDeployments"});
}

TEST(ProgramTest, ATerminalThatCannotShowTheViewStartsNothing) {
  FakeTerminal terminal;
  terminal.startResult = core::fail("this terminal (TERM=dumb) cannot place the cursor; use `zqv deployments` for a plain list");
  auto client = clientWithList();
  Running loop(terminal, client);
  const core::Status status = loop.finish();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "this terminal (TERM=dumb) cannot place the cursor; use `zqv deployments` for a plain list");
  EXPECT_TRUE(terminal.screens().empty());
  EXPECT_TRUE(client->calls().empty());
}

TEST(ProgramTest, AClosedInputEndsTheLoopWithAnError) {
  FakeTerminal terminal;
  Running loop(terminal, clientWithList());
  ASSERT_TRUE(terminal.waitForText("lab-2"));
  terminal.closeInput();
  const core::Status status = loop.finish();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "the terminal's input was closed");
  EXPECT_EQ(terminal.events().back(), "restore");
}

TEST(ProgramTest, AnInputThatIsNotOpenEndsTheLoopWithAnError) {
  FakeTerminal terminal;
  terminal.inputOverride = 1000;  // never opened by this test program
  ASSERT_EQ(::fcntl(1000, F_GETFD), -1);
  Running loop(terminal, clientWithList());
  const core::Status status = loop.finish();  // without it, the loop would spin for ever
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "the terminal's input is not open");
  EXPECT_EQ(terminal.events().back(), "restore");
}

TEST(ProgramTest, AResizeDrawsTheScreenAgainAtTheNewSize) {
  FakeTerminal terminal;
  Running loop(terminal, clientWithList());
  ASSERT_TRUE(terminal.waitForText("lab-2"));
  terminal.resize(24, 6);
  ASSERT_TRUE(terminal.waitFor([](const Text& screen) {
    if (screen.size() > 6) return false;
    for (const Line& line : screen)
      if (line.width() > 24) return false;
    return true;
  }));
  EXPECT_EQ(terminal.screens().back()[0].plain().substr(0, 15), "zqv deployments");
  terminal.type("q");
  ASSERT_TRUE(loop.finish());
}

TEST(ProgramTest, PastedTextActsOnNothing) {
  FakeTerminal terminal;
  auto client = clientWithList();
  client->deploymentResult = deployment("dep-1", "lab-1", "Stopped");
  Running loop(terminal, client);
  ASSERT_TRUE(terminal.waitForText("lab-2"));
  terminal.type("\r");
  ASSERT_TRUE(terminal.waitForText("ID:       dep-1"));
  terminal.type("\x1b[200~usury\x1b[201~");
  terminal.type("l");  // something that shows, to know the paste went by
  ASSERT_TRUE(terminal.waitForText("No log output yet."));
  // Without paste markers, keys read together cannot confirm a prompt they raise.
  terminal.type("sy");
  ASSERT_TRUE(terminal.waitForText("Stop the hosted core lab-1 (dep-1)? y/n"));
  terminal.type("n");
  ASSERT_TRUE(terminal.waitForText("Cancelled."));
  terminal.type("q");
  ASSERT_TRUE(loop.finish());
  const std::vector<std::string> calls = client->calls();
  EXPECT_EQ(count(calls, "Stop") + count(calls, "Resume") + count(calls, "RunAttachTest"), 0)
      << testing::PrintToString(calls);
}

TEST(ProgramTest, TheDetailFollowsAStopUntilItSettles) {
  FakeTerminal terminal;
  auto client = clientWithList();
  client->deploymentResult = stopping("dep-1", "lab-1");
  client->sinceResults.push_back(std::optional<api::DeploymentDetailResponse>{});  // no change yet
  client->sinceResults.push_back(api::DeploymentDetailResponse{stoppedOne("dep-1", "lab-1")});
  Running loop(terminal, client);
  ASSERT_TRUE(terminal.waitForText("lab-2"));
  terminal.type("\r");
  ASSERT_TRUE(terminal.waitForText("Status:   Stopping"));
  ASSERT_TRUE(terminal.waitForText("Status:   Stopped"));  // no key pressed in between
  // Settled: no more reads, however long the view stays open.
  const int reads = count(client->calls(), "DeploymentResponseSince");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(count(client->calls(), "DeploymentResponseSince"), reads);
  EXPECT_EQ(reads, 2);
  terminal.type("q");
  ASSERT_TRUE(loop.finish());
  const std::vector<std::string> calls = client->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "DeploymentResponseSince dep-1 2024-05-01T10:00:00.000Z"), calls.end());
  EXPECT_EQ(count(calls, "Events dep-1"), 2);  // at the open, and when the record changed
}

TEST(ProgramTest, ResultsArrivingAfterQuitTouchNothing) {
  FakeTerminal terminal;
  auto client = clientWithList();
  client->holdList();
  ProgramOptions options;
  options.quitGrace = 10ms;
  {
    Running loop(terminal, client, options);
    ASSERT_TRUE(client->waitUntilListStarted(kPatience));
    terminal.type("q");
    ASSERT_TRUE(loop.finish());
  }
  // Descriptors closed at shutdown would be handed out again now.
  int fresh[2];
  ASSERT_EQ(::pipe(fresh), 0);
  ::fcntl(fresh[0], F_SETFL, O_NONBLOCK);
  client->release();
  ASSERT_TRUE(client->waitUntilListFinished(kPatience));
  // The request's thread lets go of its share of the client when it is done.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (client.use_count() > 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(client.use_count(), 1);
  char byte;
  EXPECT_EQ(::read(fresh[0], &byte, 1), -1) << "a late result wrote into a descriptor opened after the view ended";
  ::close(fresh[0]);
  ::close(fresh[1]);
}

TEST(ProgramTest, SuspendGivesTheTerminalBackAndComesBackIntact) {
  FakeTerminal terminal;
  std::vector<std::string> order;
  ProgramOptions options;
  options.stopProcess = [&] { order.push_back("stopped"); };
  auto client = clientWithList();
  Running loop(terminal, client, options);
  ASSERT_TRUE(terminal.waitForText("lab-2"));
  terminal.type("j");  // move, so that "intact" means more than the first screen
  ASSERT_TRUE(terminal.waitFor([](const Text& screen) { return selectedRow(screen).find("lab-2") != std::string::npos; }));
  const Text before = terminal.screens().back();
  const std::size_t drawn = terminal.screens().size();
  terminal.type("\x1a");  // Ctrl-Z
  ASSERT_TRUE(terminal.waitForDraws(drawn));
  // Back from the stop, the list is read again; then the screen is as it was.
  ASSERT_TRUE(terminal.waitFor([&](const Text& screen) { return screen == before; }));
  EXPECT_EQ(count(client->calls(), "ListDeployments"), 2);
  terminal.type("q");
  ASSERT_TRUE(loop.finish());
  std::vector<std::string> events = terminal.events();
  std::erase(events, "invalidate");
  EXPECT_EQ(events, (std::vector<std::string>{"start", "suspend", "resume", "restore"}));
  EXPECT_EQ(order, std::vector<std::string>{"stopped"});
}

TEST(ProgramTest, SignalsIgnoredAtStartStayIgnored) {
  struct sigaction before {};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGINT, &ignore, &before), 0);
  struct sigaction handled {};
  {
    FakeTerminal terminal;
    Running loop(terminal, clientWithList());
    ASSERT_TRUE(terminal.waitForText("lab-2"));
    struct sigaction during {};
    ::sigaction(SIGINT, nullptr, &during);
    EXPECT_EQ(during.sa_handler, SIG_IGN);
    ::sigaction(SIGTERM, nullptr, &handled);  // not ignored at start: the loop's own
    EXPECT_NE(handled.sa_handler, SIG_DFL);
    ::kill(::getpid(), SIGINT);  // and so nothing happens
    terminal.type("q");
    ASSERT_TRUE(loop.finish());
  }
  struct sigaction after {};
  ::sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
  ::sigaction(SIGINT, &before, nullptr);
}

}  // namespace
}  // namespace tui
