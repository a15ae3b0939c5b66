// The JSON writer; see json_writer.h.
#include "core/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/utf8.h"

namespace core::json {

std::string formatNumber(double value) {
  // NaN and infinities have no JSON spelling and are written as null.
  if (std::isnan(value) || std::isinf(value)) return "null";
  // Zero is handled apart so that negative zero keeps its sign.
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  // Shortest round-trip digits, in scientific form: d[.ddd]e[+-]x.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  bool negative = false;
  if (sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string out = negative ? "-" : "";
  double magnitude = std::fabs(value);
  if (magnitude >= 1e-6 && magnitude < 1e21) {
    int pointAt = exponent + 1;  // digits before the decimal point
    if (pointAt <= 0) {
      out += "0.";
      // Below 1: 1e-05 has digits "1" and pointAt -4, giving "0." plus four zeros plus "1", that
      // is 0.00001.
      out.append(static_cast<std::size_t>(-pointAt), '0');
      out += digits;
    } else if (static_cast<std::size_t>(pointAt) >= digits.size()) {
      // Whole numbers pad with zeros: 1.5e+03 has digits "15" and pointAt 4, giving 1500.
      out += digits;
      out.append(static_cast<std::size_t>(pointAt) - digits.size(), '0');
    } else {
      // The point falls inside the digits: 123.5 comes from to_chars as 1.235e+02, with digits
      // 1235, exponent 2 and pointAt 3, giving 123.5.
      out += digits.substr(0, static_cast<std::size_t>(pointAt));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(pointAt));
    }
    return out;
  }
  // Exponent form keeps one leading digit and always signs the exponent, without padding: 1.5e-07
  // becomes 1.5e-7, and 1e21 becomes 1e+21.
  out += digits.substr(0, 1);
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += 'e';
  out += exponent < 0 ? '-' : '+';
  out += std::to_string(std::abs(exponent));
  return out;
}

namespace {

/// True for the ASCII bytes that stand for themselves inside a string literal.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = true;
  // Quote, backslash, < > and & leave the plain set so that the switch below escapes them.
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) plain[c] = false;
  return plain;
}();

}  // namespace

void appendQuoted(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  std::size_t run = 0;  // start of the bytes not yet copied
  // Copies the plain bytes from run up to i in one append; each escape flushes first and then
  // moves run past what it replaced.
  auto flush = [&] { out.append(s.data() + run, i - run); };
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (kPlain[c]) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      std::size_t n = utf8SequenceLength(s, i);
      bool separator = n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                       (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9);
      if (n != 0 && !separator) {
        i += n;  // valid UTF-8 is copied as it is
        continue;
      }
      flush();
      // A length of 0 is taken as invalid: only the first byte is replaced and scanning resumes at
      // the next byte, so each stray byte becomes its own U+FFFD.
      if (n == 0) {
        out += "\\ufffd";
        i += 1;
      } else {
        out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        i += 3;
      }
      run = i;
      continue;
    }
    flush();
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
    ++i;
    run = i;
  }
  flush();
  out += '"';
}

Writer::Writer(std::string& out, Style style) : out_(&out), style_(style) {}
// A stream writer builds its output in own_ and hands it to the stream in chunks; out_ points at
// the buffer being filled either way.
Writer::Writer(std::ostream& out, Style style) : out_(&own_), stream_(&out), style_(style) {}
// Destruction flushes but drops finish's result, so a caller that needs to know of a stream
// failure calls finish itself.
Writer::~Writer() { finish(); }

void Writer::newline() {
  *out_ += '\n';
  out_->append(stack_.size() * 2, ' ');
}

// A value right after its key gets no comma or line break, since key already placed them;
// otherwise every value but a container's first is preceded by a comma.
void Writer::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!stack_.empty()) {
    Level& top = stack_.back();
    if (!top.empty) *out_ += ',';
    top.empty = false;
    if (style_ == Style::indented) newline();
  }
}

void Writer::flushIfLarge() {
  // Checked only after a container closes, so output reaches the stream in pieces of at least 64
  // KiB (1 << 16 bytes), except the last.
  if (stream_ && own_.size() >= (1u << 16)) {
    stream_->write(own_.data(), static_cast<std::streamsize>(own_.size()));
    own_.clear();
  }
}

void Writer::beginObject() {
  beforeValue();
  *out_ += '{';
  stack_.push_back({true, true});
}

void Writer::endObject() {
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (!empty && style_ == Style::indented) newline();
  *out_ += '}';
  flushIfLarge();
}

void Writer::beginArray() {
  beforeValue();
  *out_ += '[';
  stack_.push_back({false, true});
}

void Writer::endArray() {
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (!empty && style_ == Style::indented) newline();
  *out_ += ']';
  flushIfLarge();
}

void Writer::key(std::string_view name) {
  beforeValue();
  appendQuoted(*out_, name);
  *out_ += style_ == Style::indented ? ": " : ":";
  afterKey_ = true;
}

void Writer::string(std::string_view text) {
  beforeValue();
  appendQuoted(*out_, text);
}

void Writer::boolean(bool b) {
  beforeValue();
  *out_ += b ? "true" : "false";
}

void Writer::null() {
  beforeValue();
  *out_ += "null";
}

void Writer::number(double d) {
  beforeValue();
  *out_ += formatNumber(d);
}

void Writer::integer(std::int64_t i) {
  beforeValue();
  *out_ += std::to_string(i);
}

bool Writer::finish() {
  if (!stream_) return true;
  if (!own_.empty()) {
    stream_->write(own_.data(), static_cast<std::streamsize>(own_.size()));
    own_.clear();
  }
  return static_cast<bool>(*stream_);
}

}  // namespace core::json
