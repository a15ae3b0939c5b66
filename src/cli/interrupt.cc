#include "cli/interrupt.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace cli {

namespace {

// Room for the notice around three copies of an id of a couple of hundred bytes.
constexpr std::size_t kNoticeCapacity = 1024;

char noticeBuffer[kNoticeCapacity];
std::size_t noticeLength = 0;

extern "C" void onInterrupt(int signal) {
  // Only async-signal-safe calls here.
  ssize_t ignored = ::write(STDERR_FILENO, noticeBuffer, noticeLength);
  (void)ignored;
  ::_exit(128 + signal);
}

void storeNotice(std::string_view text) {
  noticeLength = std::min(text.size(), kNoticeCapacity);
  std::memcpy(noticeBuffer, text.data(), noticeLength);
}

/// Holds the three signals back for its lifetime, so the handler never sees
/// the buffer half rewritten; a signal in that window is delivered on release.
class BlockSignals {
 public:
  BlockSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~BlockSignals() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  BlockSignals(const BlockSignals&) = delete;
  BlockSignals& operator=(const BlockSignals&) = delete;

 private:
  sigset_t previous_;
};

/// "\ninterrupted; " + `body` + "\n", or `fallback` in its place when the
/// whole would not fit: a word cut short would name another deployment (or
/// leave a quote open).
std::string noticeLine(const std::string& body, const std::string& fallback) {
  constexpr std::string_view head = "\ninterrupted; ";
  const std::string& chosen = head.size() + body.size() + 1 <= kNoticeCapacity ? body : fallback;
  std::string text(head);
  text += chosen;
  text += '\n';
  return text;
}

std::string continueWith(std::string_view word) {
  return "continue with `zqv operations wait " + std::string(word) + "`";
}

}  // namespace

std::string interruptNotice(std::string_view word) {
  return noticeLine(continueWith(word), continueWith("<deployment-id>"));
}

std::string deploymentNotice(std::string_view word) {
  auto body = [](std::string_view w) {
    const std::string id(w);
    return continueWith(w) + ", stop it with `zqv deployments stop " + id +
           " --yes` or destroy it with `zqv deployments destroy " + id + " --yes`";
  };
  return noticeLine(body(word), body("<deployment-id>"));
}

std::string createNotice(std::string_view quotedName) {
  constexpr std::string_view tail = "; check with `zqv deployments`";
  return noticeLine("the service may have created deployment " + std::string(quotedName) + std::string(tail),
                    "the service may have created the deployment" + std::string(tail));
}

std::string interruptedNotice(std::string_view what) {
  return noticeLine(std::string(what), "");
}

InterruptNotice::InterruptNotice(std::string_view notice) {
  BlockSignals block;
  previousNotice_.assign(noticeBuffer, noticeLength);
  storeNotice(notice);

  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    // A caller that started us with the signal ignored (nohup, a background
    // job of a script) asked for it to pass us by: it stays ignored.
    struct sigaction current {};
    if (::sigaction(kSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    installed_[i] = ::sigaction(kSignals[i], &action, &previous_[i]) == 0;
  }
}

void InterruptNotice::update(std::string_view notice) {
  BlockSignals block;
  storeNotice(notice);
}

InterruptNotice::~InterruptNotice() {
  BlockSignals block;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (installed_[i]) ::sigaction(kSignals[i], &previous_[i], nullptr);
  }
  storeNotice(previousNotice_);
}

}  // namespace cli
