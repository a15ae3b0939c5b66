/*
 * Writes queued protocol lines from a single background thread. send appends a line and its line
 * feed under the mutex, then wakes the thread. run takes one line at a time, writes it outside the
 * lock, then updates the counters and wakes any caller waiting in waitForRoom or drain. A failed
 * write marks the writer broken and empties the queue, and every later send drops its line.
 */
#include "mcp/fd_writer.h"

#include <unistd.h>

#include <cerrno>

namespace mcp {

namespace {

bool writeAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// thread_ is the last member declared, so the mutex, queue and flags are constructed before run
// starts.
FdWriter::FdWriter(int fd) : fd_(fd), thread_([this] { run(); }) {}

FdWriter::~FdWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void FdWriter::send(std::string line) {
  line += '\n';
  {
    std::lock_guard lock(mutex_);
    if (broken_) return;
    queuedBytes_ += line.size();
    queue_.push_back(std::move(line));
  }
  changed_.notify_all();
}

bool FdWriter::waitForRoom(std::chrono::milliseconds wait, std::size_t limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, wait, [&] { return broken_ || queuedBytes_ < limit; });
}

bool FdWriter::drain(std::chrono::milliseconds grace) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, grace, [&] { return broken_ || (queue_.empty() && !writing_); });
}

void FdWriter::run() {
  for (;;) {
    std::string line;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // Stopping ends the thread only once the queue is empty, so lines sent before destruction
      // are still written.
      if (queue_.empty()) return;
      line = std::move(queue_.front());
      queue_.pop_front();
      writing_ = true;
    }
    const bool written = writeAll(fd_, line);
    {
      std::lock_guard lock(mutex_);
      writing_ = false;
      queuedBytes_ -= line.size();
      if (!written) {
        broken_ = true;
        queue_.clear();
        queuedBytes_ = 0;
      }
    }
    changed_.notify_all();
  }
}

}  // namespace mcp
