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

class Reader {
 public:
  /// Reads `text`, which must outlive the reader.
  Reader(std::string_view text, Rest rest) : in_(text), rest_(rest) {}
  Reader(std::string&&, Rest) = delete;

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
  std::size_t offset() const { return pos_; }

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

  std::string_view in_;
  std::size_t pos_ = 0;
  Rest rest_;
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
