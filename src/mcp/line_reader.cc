/*
 * Splits a descriptor's input into lines held in one buffer. pos_ marks the first unread byte.
 * fill compacts the buffer and appends one read of up to kChunk bytes, and ended_ latches on end
 * of input or a read error so no read follows it. next scans only bytes it has not searched yet
 * and discards overlong lines. readAhead lets the caller notice the end of input without taking
 * lines.
 */
#include "mcp/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mcp/protocol.h"

namespace mcp {

namespace {
constexpr std::size_t kChunk = 64 * 1024;
}

bool LineReader::fill() {
  if (ended_) return false;
  buf_.erase(0, pos_);
  pos_ = 0;
  const std::size_t old = buf_.size();
  buf_.resize(old + kChunk);
  for (;;) {
    const ssize_t n = ::read(fd_, buf_.data() + old, kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      buf_.resize(old);
      ended_ = true;
      return false;
    }
    buf_.resize(old + static_cast<std::size_t>(n));
    return true;
  }
}

bool LineReader::readAhead(std::size_t limit) {
  if (ended_) return false;
  if (buf_.size() - pos_ >= limit) return true;
  pollfd p{fd_, POLLIN, 0};
  int n = 0;
  do {
    n = ::poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  // Nothing is ready to read yet; returning true without reading keeps this call from blocking.
  if (n <= 0) return true;
  // Readable (data, the end, or an error): one read says which.
  return fill();
}

std::optional<Line> LineReader::next() {
  std::size_t scanned = pos_;
  for (;;) {
    const void* found = std::memchr(buf_.data() + scanned, '\n', buf_.size() - scanned);
    if (found != nullptr) {
      const auto end = static_cast<std::size_t>(static_cast<const char*>(found) - buf_.data());
      Line line;
      if (end - pos_ > kMaxLineBytes) {
        line.tooLong = true;
      } else {
        line.text.assign(buf_, pos_, end - pos_);
      }
      pos_ = end + 1;
      return line;
    }
    // A partial line already past the limit can never fit, so it is dropped chunk by chunk up to
    // its line feed. If input ends first, one tooLong line is still returned.
    if (buf_.size() - pos_ > kMaxLineBytes) {
      // Too long already: drop what is held and everything up to the next
      // line feed, keeping nothing of it.
      for (;;) {
        pos_ = buf_.size();
        if (!fill()) return Line{std::string(), true};
        const void* lf = std::memchr(buf_.data(), '\n', buf_.size());
        if (lf != nullptr) {
          pos_ = static_cast<std::size_t>(static_cast<const char*>(lf) - buf_.data()) + 1;
          return Line{std::string(), true};
        }
      }
    }
    scanned = buf_.size();
    const std::size_t held = scanned - pos_;
    if (!fill()) {
      // A last line without a line feed is returned whole. On the next call held is zero, so
      // nullopt follows.
      if (held == 0) return std::nullopt;
      Line line{buf_.substr(pos_), false};
      pos_ = buf_.size();
      return line;
    }
    scanned = pos_ + held;  // fill() moved the unread bytes to the front
  }
}

}  // namespace mcp
