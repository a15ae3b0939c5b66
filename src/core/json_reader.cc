#include "core/json_reader.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include <fast_float/fast_float.h>

#include "core/text.h"
#include "core/utf8.h"

namespace core::json {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

constexpr const char* kEndOfInput = "unexpected end of input";
constexpr const char* kMoreInput = "more input needed";
constexpr const char* kTooDeep = "nesting deeper than 1000 levels";
static_assert(kMaxDepth == 1000, "kTooDeep names the limit");

/// How many bytes from `at` on need no attention inside a string: printable
/// ASCII other than '"' and '\\' (and, when `allowHigh`, bytes from 0x80 on,
/// which only matter when the text is decoded). Eight bytes at a time: each
/// test below marks the high bit of the bytes it matches, exactly from the
/// lowest such byte on, so the lowest mark found is the first byte to look at.
[[gnu::always_inline]] inline std::size_t plainRun(std::string_view s, std::size_t at, bool allowHigh) {
  static_assert(std::endian::native == std::endian::little, "the lowest byte of a word comes first");
  constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
  auto zeroBytes = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  const std::uint64_t highMask = allowHigh ? 0 : highs;
  std::size_t i = at;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t v;
    std::memcpy(&v, s.data() + i, 8);
    const std::uint64_t special =
        zeroBytes(v ^ (ones * '"')) | zeroBytes(v ^ (ones * '\\')) | ((v - ones * 0x20) & ~v & highs) | (v & highMask);
    if (special) return i + static_cast<std::size_t>(__builtin_ctzll(special) / 8) - at;
  }
  for (; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\' || c < 0x20 || (c >= 0x80 && !allowHigh)) break;
  }
  return i - at;
}

/// The value of the four hexadecimal digits at `at`; -1 when one is not a
/// digit, -2 when the text ends first.
long hex4(std::string_view s, std::size_t at) {
  long v = 0;
  for (std::size_t k = at; k < at + 4; ++k) {
    if (k == s.size()) return -2;
    int d = hexDigitValue(s[k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::optional<std::int64_t> Reader::integer() const {
  if (!integral_) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text_.data(), text_.data() + text_.size(), v);
  if (ec != std::errc() || end != text_.data() + text_.size()) return std::nullopt;
  return v;
}

void Reader::skipSpace() {
  while (pos_ < in_.size() && static_cast<unsigned char>(in_[pos_]) <= ' ' && isSpace(in_[pos_])) ++pos_;
}

/// A number or literal ends where a byte that cannot continue it begins
/// something else: white space, punctuation, a string, or the end.
bool Reader::delimited() const {
  if (pos_ == in_.size()) return true;
  char c = in_[pos_];
  return isSpace(c) || c == ',' || c == ':' || c == '[' || c == ']' || c == '{' || c == '}' || c == '"';
}

inline Token Reader::close(bool object) {
  ++pos_;
  --depth_;
  return completed(object ? Token::endObject : Token::endArray);
}

inline Token Reader::key() {
  if (in_[pos_] != '"') return failed("expected a key");
  if (!string(!skipping_)) return Token::end;
  skipSpace();
  if (pos_ == in_.size()) return failed(endOfText());
  if (in_[pos_] != ':') return failed("expected ':'");
  ++pos_;
  expect_ = Expect::value;
  return Token::key;
}

inline Token Reader::value() {
  const char c = in_[pos_];
  switch (c) {
    case '{':
    case '[':
      if (depth_ == kMaxDepth) return failed(kTooDeep);
      ++pos_;
      ++depth_;
      objects_[depth_] = c == '{';
      expect_ = c == '{' ? Expect::firstKeyOrEnd : Expect::firstValueOrEnd;
      return c == '{' ? Token::beginObject : Token::beginArray;
    case '"':
      if (!string(!skipping_)) return Token::end;
      return completed(Token::string);
    case 't':
    case 'f':
      if (!literal(c == 't' ? "true" : "false")) return Token::end;
      flag_ = c == 't';
      return completed(Token::boolean);
    case 'n':
      if (!literal("null")) return Token::end;
      return completed(Token::null);
    default:
      if (c == '-' || isDigit(c)) {
        if (!numberToken()) return Token::end;
        return completed(Token::number);
      }
      return failed("unexpected character");
  }
}

bool Reader::literal(std::string_view word) {
  if (in_.substr(pos_, word.size()) != word) {
    const bool cut = in_.size() - pos_ < word.size() && word.starts_with(in_.substr(pos_));
    return stop(cut ? endOfText() : "invalid literal");
  }
  pos_ += word.size();
  if (pos_ == in_.size() && input_ == Input::partial) return stop(endOfText());
  if (!delimited()) return stop("invalid literal");
  return true;
}

bool Reader::numberToken() {
  const std::size_t start = pos_;
  auto digits = [&] {
    std::size_t from = pos_;
    while (pos_ < in_.size() && isDigit(in_[pos_])) ++pos_;
    return pos_ > from;
  };
  auto at = [&](char c) { return pos_ < in_.size() && in_[pos_] == c; };
  auto invalid = [&] { return stop(pos_ == in_.size() ? endOfText() : "invalid number"); };
  integral_ = true;
  if (at('-')) ++pos_;
  if (at('0')) {
    ++pos_;
  } else if (!digits()) {
    return invalid();
  }
  if (at('.')) {
    ++pos_;
    integral_ = false;
    if (!digits()) return invalid();
  }
  if (at('e') || at('E')) {
    ++pos_;
    integral_ = false;
    if (at('+') || at('-')) ++pos_;
    if (!digits()) return invalid();
  }
  if (pos_ == in_.size() && input_ == Input::partial) return stop(endOfText());
  if (!delimited()) return invalid();
  text_ = in_.substr(start, pos_ - start);
  // The nearest double: a value too small for one reads as zero (of its
  // sign), one too large is an error, unless it is being skipped: a value
  // never used counts only for its grammar. Subnormals are read as they are.
  auto [end, ec] = fast_float::from_chars(text_.data(), text_.data() + text_.size(), number_);
  if (ec != std::errc() || end != text_.data() + text_.size()) return invalid();
  if (std::isinf(number_) && !skipping_) {
    pos_ = start;
    return stop("number out of range");
  }
  return true;
}

inline bool Reader::string(bool keep) {
  const std::size_t start = ++pos_;  // after the opening quote
  // The common case: no escapes and valid UTF-8, read in place.
  for (;;) {
    pos_ += plainRun(in_, pos_, !keep);
    if (pos_ == in_.size()) return stop(endOfText());
    const unsigned char c = static_cast<unsigned char>(in_[pos_]);
    if (c == '"') {
      text_ = in_.substr(start, pos_ - start);
      ++pos_;
      return true;
    }
    if (c < 0x80) break;  // an escape or a control character
    std::size_t n = utf8SequenceLength(in_, pos_);
    if (n == 0 && mayBeCut(pos_)) return stop(endOfText());
    if (n == 0) break;
    pos_ += n;
  }
  return escapedString(start, keep);
}

/// The rest of a string from pos_ on, decoded into scratch_ (when `keep`).
[[gnu::noinline]] bool Reader::escapedString(std::size_t start, bool keep) {
  if (keep) scratch_.assign(in_.substr(start, pos_ - start));
  for (;;) {
    std::size_t run = plainRun(in_, pos_, !keep);
    if (keep) scratch_.append(in_.substr(pos_, run));
    pos_ += run;
    if (pos_ == in_.size()) return stop(endOfText());
    const unsigned char c = static_cast<unsigned char>(in_[pos_]);
    if (c == '"') {
      ++pos_;
      text_ = keep ? std::string_view(scratch_) : std::string_view();
      return true;
    }
    if (c < 0x20) return stop("control character inside a string");
    if (c >= 0x80) {  // reached only when keeping
      std::size_t n = utf8SequenceLength(in_, pos_);
      if (n == 0 && mayBeCut(pos_)) return stop(endOfText());
      if (n == 0) {
        scratch_ += kReplacementCharacter;
        n = 1;
      } else {
        scratch_.append(in_.substr(pos_, n));
      }
      pos_ += n;
      continue;
    }
    // An escape.
    if (pos_ + 1 == in_.size()) return stop(endOfText());
    char plain = 0;
    switch (in_[pos_ + 1]) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': break;
      default: return stop("invalid string escape");
    }
    if (plain) {
      if (keep) scratch_ += plain;
      pos_ += 2;
      continue;
    }
    long cp = hex4(in_, pos_ + 2);
    if (cp < 0) return stop(cp == -2 ? endOfText() : "invalid string escape");
    pos_ += 6;
    // Whether a low surrogate follows shows only in the six bytes after.
    if (cp >= 0xD800 && cp <= 0xDBFF && input_ == Input::partial && in_.size() - pos_ < 6) {
      return stop(endOfText());
    }
    if (cp >= 0xD800 && cp <= 0xDBFF && in_.substr(pos_, 2) == "\\u") {
      long low = hex4(in_, pos_ + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        pos_ += 6;
      }
    }
    if (!keep) continue;
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      scratch_ += kReplacementCharacter;  // a surrogate without its other half
    } else {
      appendUtf8(scratch_, static_cast<std::uint32_t>(cp));
    }
  }
}

Result<Token> Reader::next() {
  const Token t = step();
  if (problem_) return fail(problem_);
  return t;
}

Token Reader::step() {
  if (problem_) return Token::end;  // a failed reader stays failed
  skipSpace();
  if (expect_ == Expect::done) {
    if (rest_ == Rest::whiteSpace && pos_ < in_.size()) return failed("unexpected data after the top-level value");
    return Token::end;
  }
  if (pos_ == in_.size()) return failed(endOfText());
  const char c = in_[pos_];
  switch (expect_) {
    case Expect::firstKeyOrEnd:
      if (c == '}') return close(true);
      return key();
    case Expect::firstValueOrEnd:
      if (c == ']') return close(false);
      return value();
    case Expect::commaOrEnd: {
      const bool object = objects_[depth_];
      if (c == ',') {
        ++pos_;
        skipSpace();
        if (pos_ == in_.size()) return failed(endOfText());
        return object ? key() : value();
      }
      if (c == (object ? '}' : ']')) return close(object);
      return failed(object ? "expected ',' or '}'" : "expected ',' or ']'");
    }
    case Expect::value:
    case Expect::done: break;
  }
  return value();
}

const char* Reader::endOfText() {
  if (input_ == Input::complete) return kEndOfInput;
  starved_ = true;
  return kMoreInput;
}

void Reader::rewind(const Mark& m) {
  pos_ = m.offset - base_;
  depth_ = m.depth;
  expect_ = static_cast<Expect>(m.expect);
  skipping_ = false;
  problem_ = nullptr;
  starved_ = false;
}

void Reader::resume(std::string_view text, std::size_t offset, Input input) {
  pos_ = base_ + pos_ - offset;
  base_ = offset;
  in_ = text;
  input_ = input;
}

Status Reader::skip(Token first) {
  if (first != Token::beginObject && first != Token::beginArray) return ok();
  const int until = depth_ - 1;
  skipping_ = true;
  while (depth_ > until && !problem_) step();
  skipping_ = false;
  if (problem_) return fail(problem_);
  return ok();
}

Error documentError(const Error& what, const Reader& r) {
  std::string text = "invalid JSON: ";
  text += what.message;
  text += " at byte ";
  text += std::to_string(r.offset());
  return Error(std::move(text));
}

}  // namespace core::json
