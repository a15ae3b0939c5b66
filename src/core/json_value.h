#pragma once
/// A JSON value as a plain tree, for values built by code and small documents
/// (the simulator's request bodies, what tests read back).

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"

namespace core::json {

struct Value;
using Array = std::vector<Value>;
/// Objects keep their keys in ascending byte order, which is how we write them.
using Object = std::map<std::string, Value, std::less<>>;

/// Numbers are doubles, as they are written back. Copies, comparisons and
/// destruction recurse, so a value read from a service reply is an Any
/// (json_any.h) instead.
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
  /// The value as one type, or null when it holds another.
  const bool* boolean() const { return std::get_if<bool>(&data); }
  const double* number() const { return std::get_if<double>(&data); }
  const std::string* string() const { return std::get_if<std::string>(&data); }
  const Array* array() const { return std::get_if<Array>(&data); }
  const Object* object() const { return std::get_if<Object>(&data); }
  /// The member `key` of an object; null when this is no object or has no such member.
  const Value* find(std::string_view key) const;
  /// The text of member `key` when it is a string, else empty.
  std::string text(std::string_view key) const;

  /// Declared here and defined where Value is complete: a comparison
  /// defaulted inside this recursive type leads some standard libraries to
  /// move a Value as plain bytes, which breaks the maps and vectors it holds.
  friend bool operator==(const Value& a, const Value& b);
};

/// Parses one JSON document into a Value (the whole text must be one value).
Result<Value> parse(std::string_view text);

class Writer;
/// Writes `v`: object keys in byte order, numbers as doubles.
void write(Writer& w, const Value& v);

}  // namespace core::json
