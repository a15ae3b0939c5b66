#pragma once
/// The one writer of protocol lines: a thread of its own takes whole lines
/// from a queue and writes each with its line feed, so lines never
/// interleave and a slow reader on the other end holds up no call.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "mcp/server.h"

namespace mcp {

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

 private:
  void run();

  int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  bool writing_ = false;
  bool stopping_ = false;
  bool broken_ = false;  // a write failed: the reader is gone
  std::thread thread_;
};

}  // namespace mcp
