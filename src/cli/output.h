#pragma once
/// One of the command line's output streams (standard output or standard
/// error) together with whether it is a terminal, and the writers that make
/// service text safe for it.
///
/// Text from the service (names, ids, messages, log tails) can hold control
/// characters that a terminal would act on: move the cursor, recolour the
/// screen, forge a line. So `<<` takes only what cannot carry them: string
/// literals, single characters, numbers, and service text passed through
/// line() or text(). Other text of zqv's own (the usage, a file path, lines
/// already built from line() pieces) is written as Verbatim{text}, which
/// says so where it is written. JSON needs neither: its strings are escaped.

#include <concepts>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include "core/terminal_text.h"

namespace cli {

/// Service text as it may be written to one Output: unchanged for a pipe or
/// a file, made harmless for a terminal.
struct ShownText {
  std::string text;
};

/// Text of zqv's own, or built from ShownText pieces, written as it is.
struct Verbatim {
  std::string_view text;
};

class Output {
 public:
  Output(std::ostream& stream, bool isTerminal) : stream_(&stream), isTerminal_(isTerminal) {}

  bool isTerminal() const { return isTerminal_; }
  /// The stream itself, for writers of their own (JSON) and for its state.
  std::ostream& stream() const { return *stream_; }

  /// One line or table cell of service text: on a terminal its control
  /// characters, line feeds and tabs included, are shown instead of acted
  /// on, so it can neither break a table nor forge a line or a colour.
  ShownText line(std::string_view text) const { return this->text(text, core::TerminalLayout::oneLine); }
  /// Service text laid out as `layout` says (core::terminalText) on a
  /// terminal; as it is elsewhere.
  ShownText text(std::string_view text, core::TerminalLayout layout) const {
    return {isTerminal_ ? core::terminalText(text, layout) : std::string(text)};
  }

  Output& operator<<(const ShownText& shown) {
    *stream_ << shown.text;
    return *this;
  }
  Output& operator<<(Verbatim own) {
    *stream_ << own.text;
    return *this;
  }
  template <std::size_t N>
  Output& operator<<(const char (&literal)[N]) {
    *stream_ << literal;
    return *this;
  }
  Output& operator<<(char c) {
    *stream_ << c;
    return *this;
  }
  template <class Number>
    requires(std::integral<Number> && !std::same_as<Number, char> && !std::same_as<Number, bool>)
  Output& operator<<(Number n) {
    *stream_ << n;
    return *this;
  }

  void flush() { stream_->flush(); }
  /// False once a write has failed.
  explicit operator bool() const { return static_cast<bool>(*stream_); }

 private:
  std::ostream* stream_;
  bool isTerminal_;
};

}  // namespace cli
