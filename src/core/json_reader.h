#pragma once
/// The JSON reader: a pull parser that hands out one token at a time. It
/// checks the whole grammar of the first value as it goes, whether the caller
/// keeps a value or skips it; it never recurses and refuses nesting deeper than
/// kMaxDepth; and it reads any text without failing on its encoding: bytes that
/// are not UTF-8, and escapes of unpaired UTF-16 surrogates, read as U+FFFD.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace core::json {

/// The deepest nesting of objects and arrays that is read.
inline constexpr int kMaxDepth = 1000;

enum class Token : std::uint8_t {
  beginObject, endObject, beginArray, endArray, key, string, number, boolean, null, end
};

/// What may follow the first value: anything, which is never looked at
/// (service replies), or only white space (files).
enum class Rest : std::uint8_t { ignored, whiteSpace };

/// Whether the text given is all there is, or the start of a text still
/// arriving (a reply read while it is received).
enum class Input : std::uint8_t { complete, partial };

class Reader {
 public:
  /// Reads `text`, which must outlive the reader.
  Reader(std::string_view text, Rest rest, Input input = Input::complete) : in_(text), rest_(rest), input_(input) {}
  Reader(std::string&&, Rest, Input = Input::complete) = delete;

  /// The next token. After the first value is complete: Token::end. The
  /// error text says what is wrong; offset() says where.
  Result<Token> next();

  /// Reads past the rest of the value whose first token was `first`,
  /// checking it like any other.
  Status skip(Token first);

  /// Token::key and Token::string: the decoded text. Token::number: its
  /// spelling. Valid until the next call.
  std::string_view text() const { return text_; }
  /// Token::boolean: its value.
  bool flag() const { return flag_; }
  /// Token::number: its value as the nearest double.
  double number() const { return number_; }
  /// Token::number: its value when it is written as an integer (no fraction,
  /// no exponent) that fits 64 bits.
  std::optional<std::int64_t> integer() const;

  /// Where reading stopped, in bytes from the start of the text.
  std::size_t offset() const { return base_ + pos_; }
  /// Where the text given so far ends: the text's size, once it is complete.
  std::size_t end() const { return base_ + in_.size(); }

  // Reading a text while it arrives. With Input::partial, a token that runs
  // into the end of the text given so far fails and starved() says so; the
  // reader is then rewound to a mark taken before, and goes on once resume()
  // has given it more text. A number or a literal at the very end waits for
  // the byte after it, which may still continue it.

  /// The last error came from running out of text (Input::partial only).
  bool starved() const { return starved_; }
  /// A point between tokens to come back to.
  struct Mark {
    std::size_t offset;
    int depth;
    std::uint8_t expect;
  };
  Mark mark() const { return {offset(), depth_, static_cast<std::uint8_t>(expect_)}; }
  /// Back to `m`, taken on this reader since the last error, clearing the
  /// error. The text from the mark on must still be given.
  void rewind(const Mark& m);
  /// Reads on in `text`, whose first byte is the byte at `offset` of the
  /// whole text: the text from offset() on (or from an earlier mark on) and
  /// what has arrived since. With Input::complete the text is now whole.
  /// Views handed out before are no longer valid.
  void resume(std::string_view text, std::size_t offset, Input input);

 private:
  enum class Expect : std::uint8_t { value, firstValueOrEnd, firstKeyOrEnd, commaOrEnd, done };

  // The steps below return what they read; on malformed text they set
  // problem_ and leave pos_ where it was found.
  Token step();
  Token value();
  Token key();
  Token close(bool object);
  bool string(bool keep);
  bool escapedString(std::size_t start, bool keep);
  bool literal(std::string_view word);
  bool numberToken();
  Token completed(Token t) {
    expect_ = depth_ == 0 ? Expect::done : Expect::commaOrEnd;
    return t;
  }
  Token failed(const char* problem) {
    problem_ = problem;
    return Token::end;
  }
  bool stop(const char* problem) {
    problem_ = problem;
    return false;
  }
  void skipSpace();
  bool delimited() const;
  /// The error for text that ends too soon: "unexpected end of input", or,
  /// when more may come, a starved reader.
  const char* endOfText();
  /// Whether an invalid UTF-8 sequence at `at` may be a valid one cut short
  /// by the end of the text given so far.
  bool mayBeCut(std::size_t at) const { return input_ == Input::partial && in_.size() - at < 4; }

  std::string_view in_;
  std::size_t pos_ = 0;
  std::size_t base_ = 0;  // the offset of in_[0] in the whole text
  Rest rest_;
  Input input_;
  bool starved_ = false;
  Expect expect_ = Expect::value;
  bool skipping_ = false;  // strings inside a skipped value are checked, not decoded
  int depth_ = 0;
  std::array<bool, kMaxDepth + 1> objects_{};  // per open level: an object (else an array)

  const char* problem_ = nullptr;
  std::string_view text_;
  std::string scratch_;  // decoded text of a string with escapes or bad bytes
  double number_ = 0;
  bool integral_ = false;
  bool flag_ = false;
};

/// What a document that `r` failed to read is told: "invalid JSON: <what> at
/// byte <offset>" (parse and config.json).
Error documentError(const Error& what, const Reader& r);

}  // namespace core::json
