#pragma once
/// Turns the bytes a terminal sends into input: key names ("enter", "esc",
/// "ctrl+c", "up", "pgdown", "home", printable characters as themselves, "q",
/// "é", "alt+x" for Escape followed by a key) and whole bracketed pastes,
/// which are never taken as keys.

#include <string>
#include <string_view>
#include <vector>

namespace tui {

/// One thing the user did at the keyboard: a key, or a paste as one piece.
struct Input {
  enum class Kind { Key, Paste };
  Kind kind = Kind::Key;
  std::string text;  // the key's name, or the pasted text

  static Input key(std::string name) { return Input{Kind::Key, std::move(name)}; }
  static Input paste(std::string text) { return Input{Kind::Paste, std::move(text)}; }
  friend bool operator==(const Input&, const Input&) = default;
};

class KeyParser {
 public:
  /// Adds input bytes and returns what they complete. Bytes of a sequence
  /// that may still continue (a lone ESC, half of a UTF-8 character, a paste
  /// without its end marker) wait for the next call.
  std::vector<Input> feed(std::string_view bytes);

  /// The input went quiet: whatever waits is taken as it stands, so a lone
  /// ESC becomes "esc". A paste goes on until its end marker.
  std::vector<Input> flush();

  /// Whether bytes wait for the input to go quiet.
  bool waiting() const { return !pasting_ && !buffer_.empty(); }

  /// The most a paste keeps; the rest of a longer one is dropped.
  static constexpr std::size_t kMaxPaste = 64 * 1024;

 private:
  std::vector<Input> drain(bool final);
  /// Moves pasted bytes out of the buffer; true when the paste ended.
  bool takePaste(std::vector<Input>& out);

  std::string buffer_;
  bool pasting_ = false;
  std::string paste_;
};

}  // namespace tui
