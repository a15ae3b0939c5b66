#include "cli/interrupt.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace cli {

namespace {

// Room for the notice around an id of several hundred bytes.
constexpr std::size_t kNoticeCapacity = 1024;

char noticeBuffer[kNoticeCapacity];
std::size_t noticeLength = 0;

extern "C" void onInterrupt(int) {
  // Only async-signal-safe calls here.
  ssize_t ignored = ::write(STDERR_FILENO, noticeBuffer, noticeLength);
  (void)ignored;
  ::_exit(kInterruptedStatus);
}

void storeNotice(std::string_view text) {
  noticeLength = std::min(text.size(), kNoticeCapacity);
  std::memcpy(noticeBuffer, text.data(), noticeLength);
}

/// Holds SIGINT back for its lifetime, so the handler never sees the buffer
/// half rewritten; a Ctrl-C in that window is delivered on release.
class BlockInterrupt {
 public:
  BlockInterrupt() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~BlockInterrupt() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  BlockInterrupt(const BlockInterrupt&) = delete;
  BlockInterrupt& operator=(const BlockInterrupt&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace

std::string interruptNotice(std::string_view word) {
  constexpr std::string_view head = "\ninterrupted; continue with `zqv operations wait ";
  constexpr std::string_view tail = "`\n";
  const std::size_t room = kNoticeCapacity - head.size() - tail.size();
  std::string text(head);
  // A word cut short would name another deployment (or leave a quote open):
  // past the room, the line says where the id goes instead.
  text += word.size() <= room ? word : std::string_view("<deployment-id>");
  text += tail;
  return text;
}

InterruptNotice::InterruptNotice(std::string_view word) {
  std::string notice = interruptNotice(word);
  BlockInterrupt block;
  previousNotice_.assign(noticeBuffer, noticeLength);
  storeNotice(notice);

  // A caller that started us with SIGINT ignored (nohup, a background job of
  // a script) asked for Ctrl-C to pass us by: it stays ignored.
  struct sigaction current {};
  if (::sigaction(SIGINT, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;

  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  installed_ = ::sigaction(SIGINT, &action, &previous_) == 0;
}

InterruptNotice::~InterruptNotice() {
  BlockInterrupt block;
  if (installed_) ::sigaction(SIGINT, &previous_, nullptr);
  storeNotice(previousNotice_);
}

}  // namespace cli
