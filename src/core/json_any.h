#pragma once
/// Free-form JSON values ("any JSON") kept flat, for the parts of a service
/// reply that have no fixed shape.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json_reader.h"
#include "core/json_value.h"

namespace core::json {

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

void write(Writer& w, const Any& v);

}  // namespace core::json
