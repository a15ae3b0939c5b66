#pragma once
/// The JSON writer behind every JSON output: compact for request bodies,
/// indented for what is printed.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace core::json {

struct Value;
class Any;

/// Shortest text that reads back as the same double, in plain notation when
/// 1e-6 <= |x| < 1e21 and in exponent notation otherwise (1e+21, 1e-7, -0).
std::string formatNumber(double value);

/// Appends `text` as a JSON string literal: standard escapes, "<", ">" and "&"
/// as \u003c \u003e \u0026, U+2028/U+2029 escaped, invalid UTF-8 as U+FFFD.
void appendQuoted(std::string& out, std::string_view text);

enum class Style { compact, indented };

/// Streaming writer. Callers emit begin/end, keys and scalars in order; the
/// writer places commas, line breaks and two-space indentation. It writes into
/// a string, or through a buffer into a stream.
class Writer {
 public:
  Writer(std::string& out, Style style);
  Writer(std::ostream& out, Style style);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(std::string_view name);

  void string(std::string_view text);
  void boolean(bool b);
  void null();
  void number(double d);
  void integer(std::int64_t i);
  /// Writes a free-form value: object keys in byte order, numbers as doubles.
  void value(const Value& v);
  void value(const Any& v);

  /// Flushes buffered output to the stream (if any); false when the stream failed.
  bool finish();

 private:
  void beforeValue();
  void newline();
  void flushIfLarge();

  std::string own_;
  std::string* out_;
  std::ostream* stream_ = nullptr;
  Style style_;
  struct Level { bool isObject; bool empty; };
  std::vector<Level> stack_;
  bool afterKey_ = false;
};

/// Writes one value with `write(Writer&, const T&)` found by lookup, compact.
template <class T>
std::string encode(const T& value) {
  std::string out;
  {
    Writer w(out, Style::compact);
    write(w, value);
    w.finish();
  }
  return out;
}

}  // namespace core::json
