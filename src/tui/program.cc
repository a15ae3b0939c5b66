#include "tui/program.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <chrono>
#include <thread>
#include <vector>

#include "tui/curses_terminal.h"
#include "tui/keys.h"
#include "tui/model.h"
#include "tui/view.h"

namespace tui {

namespace {

// A signal handler can reach nothing but static storage: this is the write end
// of the running loop's self-pipe, or -1 while no loop runs.
std::atomic<int> signalWakeFd{-1};

extern "C" void onSignal(int signal) {
  const int saved = errno;
  const int fd = signalWakeFd.load();
  if (fd >= 0) {
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

constexpr unsigned char kTaskDone = 0;
// How long the input must stay quiet before a lone ESC counts as the Escape key.
constexpr int kEscapeWaitMs = 30;

/// The pipe that wakes the loop: background tasks and signal handlers write a
/// byte, the loop polls the read end beside standard input.
class SelfPipe {
 public:
  SelfPipe() {
    if (::pipe(fds_) != 0) {
      fds_[0] = fds_[1] = -1;
      return;
    }
    for (int fd : fds_) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  ~SelfPipe() {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  SelfPipe(const SelfPipe&) = delete;
  SelfPipe& operator=(const SelfPipe&) = delete;
  bool ok() const { return fds_[0] >= 0; }
  int readFd() const { return fds_[0]; }
  int writeFd() const { return fds_[1]; }

 private:
  int fds_[2] = {-1, -1};
};

/// Installs the handlers for the loop's lifetime and puts the old ones back.
class SignalHandlers {
 public:
  explicit SignalHandlers(int wakeFd) {
    signalWakeFd.store(wakeFd);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &action, &saved_[i]);
  }
  ~SignalHandlers() { reset(); }
  SignalHandlers(const SignalHandlers&) = delete;
  SignalHandlers& operator=(const SignalHandlers&) = delete;

  void reset() {
    if (restored_) return;
    restored_ = true;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &saved_[i], nullptr);
    signalWakeFd.store(-1);
  }

  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGWINCH};

 private:
  struct sigaction saved_[std::size(kSignals)] {};
  bool restored_ = false;
};

/// Results of background tasks waiting for the loop.
class Mailbox {
 public:
  explicit Mailbox(int wakeFd) : wakeFd_(wakeFd) {}
  void post(Msg msg) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(msg));
    }
    const unsigned char byte = kTaskDone;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &byte, 1);
  }
  std::deque<Msg> takeAll() {
    std::lock_guard lock(mutex_);
    return std::exchange(queue_, {});
  }

 private:
  int wakeFd_;
  std::mutex mutex_;
  std::deque<Msg> queue_;
};

/// The message a command delivers when its body fails unexpectedly.
Msg failureFor(const Command& command, core::Error error) {
  if (std::holds_alternative<LoadDetail>(command)) return detailMsg{{}, {}, {}, std::move(error)};
  if (std::holds_alternative<RunAction>(command)) return actionMsg{{}, std::move(error), "Action failed."};
  return listMsg{{}, std::move(error)};
}

/// One thread per command. Finished threads are joined as the loop goes.
/// When the loop ends, the ones still running get a moment to finish and are
/// then let go: each holds its own share of the client, so quitting never
/// waits for a slow request.
class Tasks {
 public:
  Tasks(std::shared_ptr<const api::apiClient> client, std::shared_ptr<Mailbox> mailbox)
      : client_(std::move(client)), mailbox_(std::move(mailbox)) {}
  ~Tasks() { finish(); }
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;

  void start(Command command) {
    reap();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([client = client_, mailbox = mailbox_, command = std::move(command), done] {
      Msg msg;
      try {
        msg = execute(command, *client);
      } catch (const std::exception& e) {
        msg = failureFor(command, core::Error(e.what()));
      } catch (...) {
        msg = failureFor(command, core::Error("unexpected failure"));
      }
      mailbox->post(std::move(msg));
      done->store(true);
    });
    running_.push_back({std::move(thread), std::move(done)});
  }

  /// Joins what finishes within a short grace period and lets go of the rest.
  void finish() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
    while (!running_.empty() && std::chrono::steady_clock::now() < deadline) {
      reap();
      if (!running_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    detachAll();
  }

  /// Lets go of every thread without waiting, for an exit by signal.
  void detachAll() {
    for (Running& task : running_)
      if (task.thread.joinable()) task.thread.detach();
    running_.clear();
  }

 private:
  struct Running {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void reap() {
    std::erase_if(running_, [](Running& task) {
      if (!task.done->load()) return false;
      task.thread.join();
      return true;
    });
  }

  std::shared_ptr<const api::apiClient> client_;
  std::shared_ptr<Mailbox> mailbox_;
  std::vector<Running> running_;
};

core::Status loop(std::shared_ptr<const api::apiClient> client, const core::Environment& env, SelfPipe& pipe,
                  SignalHandlers& handlers) {
  auto mailbox = std::make_shared<Mailbox>(pipe.writeFd());
  Tasks tasks(client, mailbox);
  const bool noColour = !env.get("NO_COLOR").empty();
  core::Result<std::unique_ptr<CursesTerminal>> opened = CursesTerminal::open(noColour);
  if (!opened) return core::fail(opened.error());
  CursesTerminal& terminal = **opened;

  model m = New(*client);
  bool quit = false;
  auto run = [&](const std::optional<Command>& command) {
    if (!command) return;
    if (std::holds_alternative<Quit>(*command)) {
      quit = true;
      return;
    }
    tasks.start(*command);
  };
  auto dispatch = [&](const Msg& msg) {
    if (quit) return;
    Step step = Update(std::move(m), msg);
    m = std::move(step.next);
    run(step.command);
  };

  run(Init());
  const TerminalSize start = terminal.size();
  dispatch(SizeMsg{start.width, start.height});
  terminal.draw(View(m));

  KeyParser parser;
  while (!quit) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {pipe.readFd(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, parser.waiting() ? kEscapeWaitMs : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return core::fail(std::string("poll: ") + std::strerror(errno));
    }
    if (ready == 0) {
      for (const std::string& key : parser.flush()) dispatch(KeyMsg{key});
    }

    if (fds[1].revents & POLLIN) {
      unsigned char bytes[64];
      bool resized = false;
      int caught = 0;
      ssize_t n;
      while ((n = ::read(pipe.readFd(), bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
          if (bytes[i] == SIGWINCH) resized = true;
          else if (bytes[i] != kTaskDone) caught = bytes[i];
        }
      }
      if (caught != 0) {
        // Leave the screen as it was found, then end as the signal asks.
        terminal.restore();
        tasks.detachAll();
        handlers.reset();
        std::signal(caught, SIG_DFL);
        std::raise(caught);
        return core::fail(std::string("interrupted by signal ") + std::to_string(caught));
      }
      if (resized) {
        terminal.resize();
        const TerminalSize now = terminal.size();
        dispatch(SizeMsg{now.width, now.height});
      }
    }

    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char bytes[4096];
      const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        return core::fail("the terminal's input was closed");
      }
      if (n > 0) {
        for (const std::string& key : parser.feed(std::string_view(bytes, static_cast<std::size_t>(n)))) {
          dispatch(KeyMsg{key});
        }
      }
    }

    for (Msg& msg : mailbox->takeAll()) dispatch(msg);
    if (!quit) terminal.draw(View(m));
  }
  terminal.restore();
  return core::ok();
}

}  // namespace

core::Status runInteractive(std::shared_ptr<const api::apiClient> client, const core::Environment& env) {
  // ncursesw draws UTF-8 and wcwidth counts cells only under the user's locale.
  std::setlocale(LC_ALL, "");
  SelfPipe pipe;
  if (!pipe.ok()) return core::fail(std::string("pipe: ") + std::strerror(errno));
  SignalHandlers handlers(pipe.writeFd());
  try {
    return loop(std::move(client), env, pipe, handlers);
  } catch (const std::exception& e) {
    // The terminal was restored as the loop unwound.
    return core::fail(e.what());
  }
}

}  // namespace tui
