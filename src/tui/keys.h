#pragma once
/// Turns the bytes a terminal sends for key presses into key names: "enter",
/// "esc", "ctrl+c", "up", "pgdown", "home", printable characters as
/// themselves ("q", "é"), "alt+x" for Escape followed by a key.

#include <string>
#include <string_view>
#include <vector>

namespace tui {

class KeyParser {
 public:
  /// Adds input bytes and returns the keys they complete. Bytes of a sequence
  /// that may still continue (a lone ESC, half of a UTF-8 character) wait for
  /// the next call.
  std::vector<std::string> feed(std::string_view bytes);

  /// The input went quiet: whatever waits is taken as it stands, so a lone
  /// ESC becomes "esc".
  std::vector<std::string> flush();

  /// Whether bytes wait for more input.
  bool waiting() const { return !buffer_.empty(); }

 private:
  std::vector<std::string> drain(bool final);

  std::string buffer_;
};

}  // namespace tui
