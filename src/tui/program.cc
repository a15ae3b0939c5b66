#include "tui/program.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "tui/commands.h"
#include "tui/keys.h"
#include "tui/model.h"
#include "tui/view.h"

namespace tui {

namespace {

// A signal handler can reach nothing but static storage: this is the write end
// of the running loop's wake-up pipe, or -1 while no loop runs.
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

/// Results of background tasks waiting for the loop, and the pipe that wakes
/// the loop: tasks and signal handlers write a byte, the loop polls the read
/// end beside the terminal's input. Every task holds a share of it, so the
/// pipe stays open as long as anything may still write to it, also after the
/// loop has ended.
class Mailbox {
 public:
  Mailbox() {
    if (::pipe(fds_) != 0) {
      fds_[0] = fds_[1] = -1;
      return;
    }
    for (int fd : fds_) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  ~Mailbox() {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  bool ok() const { return fds_[0] >= 0; }
  int readFd() const { return fds_[0]; }
  int writeFd() const { return fds_[1]; }

  void post(Msg msg) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(msg));
    }
    const unsigned char byte = kTaskDone;
    [[maybe_unused]] ssize_t n = ::write(fds_[1], &byte, 1);
  }
  std::deque<Msg> takeAll() {
    std::lock_guard lock(mutex_);
    return std::exchange(queue_, {});
  }

 private:
  int fds_[2] = {-1, -1};
  std::mutex mutex_;
  std::deque<Msg> queue_;
};

/// Installs the loop's handlers and puts the old ones back. A signal that
/// was ignored when the view started (nohup, a background job of a shell
/// without job control) stays ignored.
class SignalHandlers {
 public:
  explicit SignalHandlers(int wakeFd) {
    signalWakeFd.store(wakeFd);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
      struct sigaction before {};
      ::sigaction(kSignals[i], nullptr, &before);
      saved_[i] = before;
      const bool keepIgnored = kSignals[i] != SIGWINCH && kSignals[i] != SIGCONT;
      ignored_[i] = before.sa_handler == SIG_IGN && keepIgnored;
      if (!ignored_[i]) install(i);
    }
  }
  ~SignalHandlers() { reset(); }
  SignalHandlers(const SignalHandlers&) = delete;
  SignalHandlers& operator=(const SignalHandlers&) = delete;

  bool ignoredAtStart(int signal) const { return ignored_[index(signal)]; }

  /// The default action for `signal`, until reinstall.
  void setDefault(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
  void reinstall(int signal) {
    if (!ignored_[index(signal)]) install(index(signal));
  }

  void reset() {
    if (restored_) return;
    restored_ = true;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &saved_[i], nullptr);
    signalWakeFd.store(-1);
  }

  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGTSTP, SIGCONT};

 private:
  static std::size_t index(int signal) {
    return static_cast<std::size_t>(std::find(std::begin(kSignals), std::end(kSignals), signal) - std::begin(kSignals));
  }
  void install(std::size_t i) {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(kSignals[i], &action, nullptr);
  }

  struct sigaction saved_[std::size(kSignals)] {};
  bool ignored_[std::size(kSignals)] = {};
  bool restored_ = false;
};

/// One thread per request. Finished threads are joined as the loop goes.
/// When the loop ends, the ones still running get a moment to finish and are
/// then let go: each holds its own share of the client and of the mailbox,
/// so quitting never waits for a slow request, and a late result lands in a
/// mailbox nobody reads.
class Tasks {
 public:
  Tasks(std::shared_ptr<const api::apiClient> client, std::shared_ptr<Mailbox> mailbox,
        std::chrono::milliseconds grace)
      : client_(std::move(client)), mailbox_(std::move(mailbox)), grace_(grace) {}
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

  /// Joins what finishes within the grace period and lets go of the rest.
  void finish() {
    const auto deadline = Clock::now() + grace_;
    while (!running_.empty() && Clock::now() < deadline) {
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
  std::chrono::milliseconds grace_;
  std::vector<Running> running_;
};

/// Milliseconds until `at` for poll(), rounded up so a wake-up is never early.
int millisecondsUntil(Clock::time_point at, Clock::time_point now) {
  if (at <= now) return 0;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(at - now).count();
  return static_cast<int>(std::min<long long>(wait, 24 * 60 * 60 * 1000));
}

class Loop {
 public:
  Loop(Terminal& terminal, std::shared_ptr<const api::apiClient> client, ProgramOptions options,
       std::shared_ptr<Mailbox> mailbox, SignalHandlers& handlers)
      : terminal_(terminal),
        client_(client),
        options_(std::move(options)),
        mailbox_(mailbox),
        handlers_(handlers),
        tasks_(std::move(client), std::move(mailbox), options_.quitGrace),
        m_(New(*client_)) {
    m_.intervals = options_.intervals;
    m_.service = options_.service;
  }

  core::Status run() {
    ZQV_TRY(terminal_.start());
    struct Restore {
      Terminal& terminal;
      ~Restore() { terminal.restore(); }
    } restore{terminal_};

    perform(Init());
    const TerminalSize start = terminal_.size();
    dispatch(SizeMsg{start.width, start.height});
    drawIfChanged();

    while (!quit_) {
      const Clock::time_point now = Clock::now();
      // The model says when it wants to be woken (a read due, a clock on
      // screen); with nothing to read and no clock, the loop only waits.
      const std::optional<Clock::time_point> wake = wakeAt(m_);
      int timeout = -1;
      for (const auto& at : {escapeAt_, wake}) {
        if (!at) continue;
        const int wait = millisecondsUntil(*at, now);
        timeout = timeout < 0 ? wait : std::min(timeout, wait);
      }

      pollfd fds[2] = {{terminal_.inputFd(), POLLIN, 0}, {mailbox_->readFd(), POLLIN, 0}};
      const int ready = ::poll(fds, 2, timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return core::fail(std::string("poll: ") + std::strerror(errno));
      }

      // A descriptor that is not open, or in error, would be reported ready
      // again at once: the view ends instead of spinning.
      if (fds[0].revents & (POLLNVAL | POLLERR)) {
        return core::fail(fds[0].revents & POLLNVAL ? "the terminal's input is not open" : "the terminal's input failed");
      }
      if (fds[1].revents & (POLLNVAL | POLLERR)) return core::fail("the view's wake-up pipe failed");

      const Clock::time_point after = Clock::now();
      if (escapeAt_ && after >= *escapeAt_ && !(fds[0].revents & POLLIN)) {
        escapeAt_.reset();
        deliver(parser_.flush());
      }
      if (wake && after >= *wake) dispatch(TickMsg{});
      if (fds[1].revents & POLLIN) ZQV_TRY(takeWakeUps());
      if (fds[0].revents & (POLLIN | POLLHUP)) ZQV_TRY(readInput());
      for (Msg& msg : mailbox_->takeAll()) dispatch(msg);
      if (suspendWanted_) {
        suspendWanted_ = false;
        suspend();
      }
      if (!quit_) drawIfChanged();
    }
    return core::ok();
  }

 private:
  void dispatch(const Msg& msg) {
    if (quit_) return;
    m_.now = Clock::now();
    m_.wallNow = std::chrono::system_clock::now();
    Step step = Update(std::move(m_), msg);
    m_ = std::move(step.next);
    if (step.command) perform(*step.command);
  }

  void perform(const Command& command) {
    if (std::holds_alternative<Quit>(command)) {
      quit_ = true;
    } else if (std::holds_alternative<Redraw>(command)) {
      terminal_.invalidate();
      forceDraw_ = true;
    } else if (std::holds_alternative<Suspend>(command)) {
      suspendWanted_ = true;
    } else if (isBackground(command)) {
      tasks_.start(command);
    }
  }

  void deliver(const std::vector<Input>& inputs) {
    if (inputs.empty()) return;
    ++batch_;
    for (const Input& input : inputs) {
      if (input.kind == Input::Kind::Paste) {
        dispatch(PasteMsg{input.text});
      } else {
        dispatch(KeyMsg{input.text, batch_});
      }
    }
  }

  core::Status readInput() {
    char bytes[4096];
    const ssize_t n = ::read(terminal_.inputFd(), bytes, sizeof bytes);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return core::ok();
    if (n <= 0) return core::fail("the terminal's input was closed");
    deliver(parser_.feed(std::string_view(bytes, static_cast<std::size_t>(n))));
    if (parser_.waiting()) {
      escapeAt_ = Clock::now() + options_.escapeWait;
    } else {
      escapeAt_.reset();
    }
    return core::ok();
  }

  core::Status takeWakeUps() {
    unsigned char bytes[64];
    bool resized = false, continued = false, stop = false;
    int ending = 0;
    ssize_t n;
    while ((n = ::read(mailbox_->readFd(), bytes, sizeof bytes)) > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        switch (bytes[i]) {
          case kTaskDone: break;
          case SIGWINCH: resized = true; break;
          case SIGCONT: continued = true; break;
          case SIGTSTP: stop = true; break;
          default: ending = bytes[i];
        }
      }
    }
    if (ending != 0) endBySignal(ending);
    if (stop) suspendWanted_ = true;
    if (continued) {
      // Stopped and continued from outside: whatever the shell did to the
      // terminal meanwhile, take it again and paint it anew.
      terminal_.resume();
      forceDraw_ = true;
      resized = true;
    }
    if (resized) {
      terminal_.invalidate();
      forceDraw_ = true;
      const TerminalSize now = terminal_.size();
      dispatch(SizeMsg{now.width, now.height});
    }
    if (continued) dispatch(ContinuedMsg{});
    return core::ok();
  }

  /// Leaves the screen as it was found, then ends as the signal asks.
  [[noreturn]] void endBySignal(int signal) {
    terminal_.restore();
    tasks_.detachAll();
    handlers_.reset();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    std::_Exit(128 + signal);  // only if the signal did not end the process
  }

  /// Ctrl-Z: the terminal goes back to the shell and the process stops; on
  /// `fg` it comes back as it was.
  void suspend() {
    if (!options_.stopProcess && handlers_.ignoredAtStart(SIGTSTP)) return;  // no job control here
    terminal_.suspend();
    if (options_.stopProcess) {
      options_.stopProcess();
    } else {
      handlers_.setDefault(SIGTSTP);
      std::raise(SIGTSTP);
      handlers_.reinstall(SIGTSTP);
    }
    terminal_.resume();
    forceDraw_ = true;
    const TerminalSize now = terminal_.size();
    dispatch(SizeMsg{now.width, now.height});
    dispatch(ContinuedMsg{});  // what shows may have changed meanwhile
  }

  void drawIfChanged() {
    Text screen = View(m_);
    if (!forceDraw_ && drawn_ && screen == shown_) return;
    terminal_.draw(screen);
    shown_ = std::move(screen);
    drawn_ = true;
    forceDraw_ = false;
  }

  Terminal& terminal_;
  std::shared_ptr<const api::apiClient> client_;
  ProgramOptions options_;
  std::shared_ptr<Mailbox> mailbox_;
  SignalHandlers& handlers_;
  Tasks tasks_;
  model m_;
  KeyParser parser_;
  std::uint64_t batch_ = 0;
  std::optional<Clock::time_point> escapeAt_;
  Text shown_;
  bool drawn_ = false;
  bool forceDraw_ = false;
  bool quit_ = false;
  bool suspendWanted_ = false;
};

}  // namespace

core::Status runInteractive(Terminal& terminal, std::shared_ptr<const api::apiClient> client,
                            ProgramOptions options) {
  auto mailbox = std::make_shared<Mailbox>();
  if (!mailbox->ok()) return core::fail(std::string("pipe: ") + std::strerror(errno));
  SignalHandlers handlers(mailbox->writeFd());
  try {
    Loop loop(terminal, std::move(client), std::move(options), mailbox, handlers);
    return loop.run();
  } catch (const std::exception& e) {
    // The terminal was restored as the loop unwound.
    return core::fail(e.what());
  }
}

}  // namespace tui
