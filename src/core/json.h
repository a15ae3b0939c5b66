#pragma once
/// JSON for zqv: the reader (json_reader.h), free-form values, and the writer
/// behind every JSON output (compact for request bodies, indented for what we
/// print). The simulator writes with it too, but reads the records it keeps
/// with simdjson (sim/record.h).

#include <concepts>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/json_reader.h"

namespace core::json {

struct Value;
using Array = std::vector<Value>;
/// Objects keep their keys in ascending byte order, which is how we write them.
using Object = std::map<std::string, Value>;

/// A JSON value as a tree, for values built by code and small documents (the
/// simulator's request bodies). Numbers are doubles, as they are written back.
/// Its copies, comparisons and destruction recurse, so a value read from a
/// service reply is an Any instead.
struct Value {
  std::variant<std::nullptr_t, bool, double, std::string, Array, Object> data = nullptr;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data(b) {}
  Value(double d) : data(d) {}
  Value(int i) : data(static_cast<double>(i)) {}
  Value(std::int64_t i) : data(static_cast<double>(i)) {}
  Value(const char* s) : data(std::string(s)) {}
  Value(std::string s) : data(std::move(s)) {}
  Value(Array a) : data(std::move(a)) {}
  Value(Object o) : data(std::move(o)) {}

  bool isNull() const { return std::holds_alternative<std::nullptr_t>(data); }
  /// Declared here and defined where Value is complete: a comparison
  /// defaulted inside this recursive type leads some standard libraries to
  /// move a Value as plain bytes, which breaks the maps and vectors it holds.
  friend bool operator==(const Value& a, const Value& b);
};

/// Parses one JSON document into a Value (the whole text must be one value).
Result<Value> parse(std::string_view text);

/// What a document that `r` failed to read is told: "invalid JSON: <what> at
/// byte <offset>" (parse and config.json).
Error documentError(const Error& what, const Reader& r);

class Writer;

/// A free-form JSON value ("any JSON") as a reply holds it. It is kept flat,
/// in one array of nodes, so that reading, copying, writing and destroying it
/// take no recursion however deeply it nests. Objects keep their keys in
/// ascending byte order (a repeated key keeps its last value); numbers are
/// doubles, as they are written back.
class Any {
 public:
  Any() = default;  // null
  /// A value built by code.
  template <class T>
    requires std::constructible_from<Value, T>
  Any(T&& value) : Any(fromValue(Value(std::forward<T>(value)))) {}

  /// Reads the value whose first token, `first`, the reader just returned.
  static Result<Any> read(Reader& reader, Token first);

  bool isNull() const { return nodes_.empty() || nodes_[0].kind == Kind::null; }
  void write(Writer& w) const;
  /// Equal when written alike.
  friend bool operator==(const Any& a, const Any& b);

 private:
  enum class Kind : std::uint8_t { null, boolean, number, string, array, object };
  static constexpr std::uint32_t kNone = UINT32_MAX;
  struct Node {
    Kind kind = Kind::null;
    bool flag = false;
    std::uint32_t first = kNone;  // an array's or object's first element or member
    std::uint32_t next = kNone;   // the next element or member of the same parent
    std::uint32_t key = 0, keyLength = 0;    // an object member's key, in text_
    std::uint32_t text = 0, textLength = 0;  // a string's text, in text_
    double number = 0;
  };

  static Any fromValue(const Value& value);
  Result<std::uint32_t> add(Node node);
  Result<std::uint32_t> store(std::string_view text);
  void sortMembers(std::uint32_t object, std::vector<std::uint32_t>& scratch);
  std::string_view keyOf(const Node& n) const { return std::string_view(text_).substr(n.key, n.keyLength); }
  std::string_view textOf(const Node& n) const { return std::string_view(text_).substr(n.text, n.textLength); }

  std::vector<Node> nodes_;  // nodes_[0] is the value itself; unreached nodes are left over from repeated keys
  std::string text_;         // keys and string texts
};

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
  void value(const Any& v) { v.write(*this); }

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

inline void write(Writer& w, const Value& v) { w.value(v); }
inline void write(Writer& w, const Any& v) { v.write(w); }

}  // namespace core::json
