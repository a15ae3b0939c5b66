#pragma once
/// The one writer of protocol lines: a thread of its own takes whole lines
/// from a queue and writes each with its line feed, so lines never
/// interleave and a slow reader on the other end holds up no call. The queue
/// is bounded by the reader of input: it takes no more requests while
/// kMaxQueuedBytes wait (hasRoom), so a client that does not read its
/// replies cannot make it grow without end.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "mcp/server.h"

namespace mcp {

/// Replies waiting for the client beyond which no more input is taken.
inline constexpr std::size_t kMaxQueuedBytes = std::size_t{16} * 1024 * 1024;

class FdWriter final : public MessageSink {
 public:
  /// Writes to `fd`, which stays open and is not owned.
  explicit FdWriter(int fd);
  ~FdWriter() override;
  FdWriter(const FdWriter&) = delete;
  FdWriter& operator=(const FdWriter&) = delete;

  void send(std::string line) override;
  /// Waits up to `grace` for the queue to be written; true when it was.
  bool drain(std::chrono::milliseconds grace);
  /// Waits up to `wait` for fewer than `limit` bytes to be queued (or for
  /// the client to be gone); true when they are.
  bool waitForRoom(std::chrono::milliseconds wait, std::size_t limit = kMaxQueuedBytes);

 private:
  void run();

  int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  std::size_t queuedBytes_ = 0;  // in queue_ and being written
  bool writing_ = false;
  bool stopping_ = false;
  bool broken_ = false;  // a write failed: the reader is gone
  std::thread thread_;
};

}  // namespace mcp
