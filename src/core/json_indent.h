#pragma once
/// Compact JSON written out indented: the text that Writer's indented style
/// gives for a value, made from the text that its compact style gives for the
/// same value by adding white space alone. A document kept compact is thus
/// written indented with little more work than a copy.

#include <cstddef>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace core::json {

/// A byte that never occurs in compact JSON outside a string (nor anywhere
/// in valid UTF-8): followed by one byte, the index of a key in the list the
/// Indenter was given, it stands for that key in quotes and its colon.
inline constexpr char kKeyCode = '\xF5';

class Indenter {
 public:
  /// Writes to `out`, as Writer(out, Style::indented) would. `keys` are the
  /// keys that the compact text may give as kKeyCode and an index.
  explicit Indenter(std::ostream& out, std::span<const std::string_view> keys = {}) : out_(out), keys_(keys) {}
  ~Indenter() { finish(); }
  Indenter(const Indenter&) = delete;
  Indenter& operator=(const Indenter&) = delete;

  /// The next part of the compact text, which Writer's compact style wrote;
  /// a part may end anywhere, inside a string too.
  void feed(std::string_view compact);
  /// Flushes what is buffered; false when the stream failed.
  bool finish();

 private:
  void newline();
  void flushIfLarge();

  std::ostream& out_;
  std::span<const std::string_view> keys_;
  std::string buffer_;
  std::size_t depth_ = 0;
  bool opened_ = false;    // the last byte opened an object or array that may prove empty
  bool inString_ = false;
  bool escaped_ = false;   // inside a string, after a backslash
  bool coded_ = false;     // after kKeyCode: the next byte is a key's index
};

}  // namespace core::json
