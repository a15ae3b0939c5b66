// JSON values as plain trees; see json_value.h.
#include "core/json_value.h"

#include "core/json_reader.h"
#include "core/json_writer.h"

namespace core::json {

// Compares the variants: the same alternative and equal contents, which recurses through arrays
// and objects; a NaN number never equals itself.
bool operator==(const Value& a, const Value& b) { return a.data == b.data; }

const Value* Value::find(std::string_view key) const {
  const Object* members = object();
  if (members == nullptr) return nullptr;
  auto it = members->find(key);
  return it == members->end() ? nullptr : &it->second;
}

std::string Value::text(std::string_view key) const {
  const Value* member = find(key);
  const std::string* s = member == nullptr ? nullptr : member->string();
  return s == nullptr ? std::string() : *s;
}

// Builds the tree without recursion. The reader has already checked the grammar, the nesting and
// what follows the value, so each end token closes a container on open, and a key always comes
// before an object's member.
Result<Value> parse(std::string_view text) {
  Reader r(text, Rest::whiteSpace);
  Value root;
  std::vector<Value*> open;  // containers not yet closed, innermost last
  std::string key;
  for (;;) {
    auto t = r.next();
    if (!t) return fail(documentError(t.error(), r));
    Value v;
    switch (*t) {
      // Token::end arrives only once the first value is complete, and root then holds it.
      case Token::end: return root;
      case Token::key: key = r.text(); continue;
      case Token::endObject:
      case Token::endArray: open.pop_back(); continue;
      case Token::beginObject: v = Object{}; break;
      case Token::beginArray: v = Array{}; break;
      case Token::string: v = std::string(r.text()); break;
      // Numbers keep only the nearest double: 9007199254740993 reads back as 9007199254740992.
      case Token::number: v = r.number(); break;
      case Token::boolean: v = r.flag(); break;
      case Token::null: break;
    }
    // Only the innermost open container grows, so the pointers to the
    // others stay valid.
    Value* placed = &root;
    // With nothing open, the token is the document's first, so it becomes root.
    if (!open.empty()) {
      if (auto* array = std::get_if<Array>(&open.back()->data)) {
        placed = &array->emplace_back();
      } else {
        placed = &std::get<Object>(open.back()->data)[key];  // a repeated key keeps the last value
      }
    }
    *placed = std::move(v);
    // A container is pushed only after it is placed, so its own members go into it, not beside it.
    if (*t == Token::beginObject || *t == Token::beginArray) open.push_back(placed);
  }
}

void Writer::value(const Value& v) {
  std::visit(
      [this](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          null();
        } else if constexpr (std::is_same_v<T, bool>) {
          boolean(x);
        } else if constexpr (std::is_same_v<T, double>) {
          number(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          string(x);
        } else if constexpr (std::is_same_v<T, Array>) {
          beginArray();
          for (const Value& item : x) value(item);
          endArray();
        } else {
          beginObject();
          // Members come out in the map's order, ascending by byte.
          for (const auto& [k, item] : x) {
            key(k);
            value(item);
          }
          endObject();
        }
      },
      v.data);
}

void write(Writer& w, const Value& v) { w.value(v); }

}  // namespace core::json
