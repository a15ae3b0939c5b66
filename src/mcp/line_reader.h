#pragma once
/// Lines of standard input, each at most kMaxLineBytes: the rest of a longer
/// line is read past without being kept, so one line can never hold more
/// memory than that.

#include <optional>
#include <string>

namespace mcp {

struct Line {
  std::string text;      // without its line feed; empty when tooLong
  bool tooLong = false;  // the line was longer than kMaxLineBytes
};

class LineReader {
 public:
  /// Reads from `fd`, which stays open and is not owned.
  explicit LineReader(int fd) : fd_(fd) {}

  /// The next line; nullopt at the end of input (or on a read error). A last
  /// line without a line feed counts.
  std::optional<Line> next();

  /// While the caller takes no lines: reads what input has already arrived,
  /// without waiting and holding at most `limit` unread bytes, so that the
  /// end of input is still seen. False once input has ended.
  bool readAhead(std::size_t limit);

 private:
  /// Refills buf_; false at the end of input.
  bool fill();

  int fd_;
  std::string buf_;
  std::size_t pos_ = 0;
  bool ended_ = false;
};

}  // namespace mcp
