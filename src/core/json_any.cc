// Free-form JSON values; see json_any.h.
#include "core/json_any.h"

#include <algorithm>

#include "core/json_writer.h"

namespace core::json {

Result<std::uint32_t> Any::add(Node node) {
  // kNone means "no node" in first and next links, so every index handed out must stay below it.
  if (nodes_.size() >= kNone) return fail("free-form value too large");
  nodes_.push_back(node);
  return static_cast<std::uint32_t>(nodes_.size() - 1);
}

Result<std::uint32_t> Any::store(std::string_view text) {
  // Offsets and lengths are kept as uint32. The return value is the offset where the new text
  // starts; for example, 5 bytes already stored plus "abc" returns 5.
  if (text_.size() + text.size() >= kNone) return fail("free-form value too large");
  text_.append(text);
  return static_cast<std::uint32_t>(text_.size() - text.size());
}

Result<Any> Any::read(Reader& reader, Token first) {
  Any a;
  struct Open {
    std::uint32_t node;
    std::uint32_t last = kNone;  // its latest element or member
  };
  std::vector<Open> open;
  std::vector<std::uint32_t> scratch;
  Node member;  // the key of the member being read
  // Tokens are read until the top-level value is complete. `open` holds the containers still open,
  // innermost last, with the last child of each so that new children link in O(1).
  for (Token t = first;; t = ZQV_TRY(reader.next())) {
    if (t == Token::key) {
      // The key is kept in `member` until the value that follows it becomes a node.
      member.key = ZQV_TRY(a.store(reader.text()));
      member.keyLength = static_cast<std::uint32_t>(reader.text().size());
      continue;
    }
    if (t == Token::endObject || t == Token::endArray) {
      // The object's members are all linked by now, so it is sorted before it leaves `open`.
      if (t == Token::endObject) a.sortMembers(open.back().node, scratch);
      open.pop_back();
      // The outermost container has just closed, so the value is complete.
      if (open.empty()) return a;
      continue;
    }
    Node n;
    switch (t) {
      case Token::beginObject: n.kind = Kind::object; break;
      case Token::beginArray: n.kind = Kind::array; break;
      case Token::string:
        n.kind = Kind::string;
        n.text = ZQV_TRY(a.store(reader.text()));
        n.textLength = static_cast<std::uint32_t>(reader.text().size());
        break;
      case Token::number:
        n.kind = Kind::number;
        n.number = reader.number();
        break;
      case Token::boolean:
        n.kind = Kind::boolean;
        n.flag = reader.flag();
        break;
      default: break;  // null
    }
    // Only members of an object get a key; array elements keep key 0 and length 0.
    if (!open.empty() && a.nodes_[open.back().node].kind == Kind::object) {
      n.key = member.key;
      n.keyLength = member.keyLength;
    }
    const std::uint32_t i = ZQV_TRY(a.add(n));
    if (!open.empty()) {
      Open& parent = open.back();
      (parent.last == kNone ? a.nodes_[parent.node].first : a.nodes_[parent.last].next) = i;
      parent.last = i;
    }
    if (n.kind == Kind::object || n.kind == Kind::array) {
      open.push_back({i});
    } else if (open.empty()) {
      return a;
    }
  }
}

/// Relinks an object's members in ascending key order; of members with the
/// same key, the last one read stays.
void Any::sortMembers(std::uint32_t object, std::vector<std::uint32_t>& members) {
  members.clear();
  for (std::uint32_t i = nodes_[object].first; i != kNone; i = nodes_[i].next) members.push_back(i);
  // Nodes are numbered in the order they were read, so among equal keys the
  // last one read sorts last.
  std::sort(members.begin(), members.end(), [&](std::uint32_t a, std::uint32_t b) {
    const int order = keyOf(nodes_[a]).compare(keyOf(nodes_[b]));
    return order < 0 || (order == 0 && a < b);
  });
  std::uint32_t* link = &nodes_[object].first;
  for (std::size_t k = 0; k < members.size(); ++k) {
    // A member is skipped when the next one has the same key, so only the last one read is
    // relinked. For example, b(1), a(2), b(3) sorts to a, b1, b3 and links a to b3, while b1 stays
    // in nodes_ unreached.
    if (k + 1 < members.size() && keyOf(nodes_[members[k]]) == keyOf(nodes_[members[k + 1]])) continue;
    *link = members[k];
    link = &nodes_[members[k]].next;
  }
  *link = kNone;
}

void Any::write(Writer& w) const {
  if (nodes_.empty()) return w.null();
  std::vector<std::uint32_t> open;  // containers entered, innermost last
  std::uint32_t i = 0;
  for (;;) {
    const Node& n = nodes_[i];
    // Each member of an object writes its key before its value.
    if (!open.empty() && nodes_[open.back()].kind == Kind::object) w.key(keyOf(n));
    switch (n.kind) {
      case Kind::null: w.null(); break;
      case Kind::boolean: w.boolean(n.flag); break;
      case Kind::number: w.number(n.number); break;
      case Kind::string: w.string(textOf(n)); break;
      case Kind::array: w.beginArray(); break;
      case Kind::object: w.beginObject(); break;
    }
    const bool container = n.kind == Kind::array || n.kind == Kind::object;
    // A container with children is entered; an empty one is closed at once below.
    if (container && n.first != kNone) {
      open.push_back(i);
      i = n.first;
      continue;
    }
    if (container) n.kind == Kind::array ? w.endArray() : w.endObject();
    // On to the next sibling, closing the containers that are done.
    for (;;) {
      // With nothing open, the node just finished was the whole value.
      if (open.empty()) return;
      if (nodes_[i].next != kNone) {
        i = nodes_[i].next;
        break;
      }
      i = open.back();
      open.pop_back();
      nodes_[i].kind == Kind::array ? w.endArray() : w.endObject();
    }
  }
}

// Members are sorted when read, so two objects read with their members in different orders compare
// equal.
bool operator==(const Any& a, const Any& b) { return encode(a) == encode(b); }

// The value is encoded and read back through the same path as a reply. If either step fails, the
// result is null.
Any Any::fromValue(const Value& value) {
  const std::string text = encode(value);
  Reader r(text, Rest::whiteSpace);
  auto first = r.next();
  if (!first) return Any();
  auto read = Any::read(r, *first);
  return read ? std::move(*read) : Any();
}

void write(Writer& w, const Any& v) { v.write(w); }
void Writer::value(const Any& v) { v.write(*this); }

}  // namespace core::json
