#pragma once
/// A stop signal for long work that another thread may end: a wait sleeping
/// between polls wakes at once when it is raised.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace core {

/// Raised once, from any thread, and never lowered. Whoever starts the work
/// owns it and hands the work a pointer; each piece of work has its own.
class StopToken {
 public:
  /// Raises the signal and wakes every waitFor in progress.
  void requestStop();
  bool stopRequested() const;
  /// Called right before a change is handed to the network: false when the
  /// signal is already raised (the change must not go out); otherwise marks
  /// the change as sent, in the same step, so that no stop can fall between
  /// this check and the send. Const: whoever is handed the signal to watch
  /// may mark its own send, though only the owner raises it.
  bool beginSend() const;
  /// A change went out under this signal: whoever raised it late can tell
  /// that the change was sent all the same.
  bool sendBegun() const;
  /// Blocks for `d` or until the signal is raised, whichever comes first;
  /// true when it was raised.
  bool waitFor(std::chrono::nanoseconds d) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable raised_;
  bool stopped_ = false;
  mutable bool sent_ = false;
};

}  // namespace core
