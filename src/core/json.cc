/*
 * Converts between JSON text and values. Writer appends tokens to a string, or to a buffer it
 * pushes to a stream in 64 KiB chunks, and uses a stack of open containers to place commas and
 * indentation. parse builds a Value tree from Reader tokens. Any holds a free-form value as a flat
 * node array plus one text buffer, linked by first-child and next-sibling indices, with object
 * members sorted by key.
 */
#include "core/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/utf8.h"

namespace core::json {

// ---------------------------------------------------------------- numbers

std::string formatNumber(double value) {
  // Zero is handled apart because its magnitude is below 1e-6 and would otherwise print as 0e+0.
  // Negative zero keeps its sign.
  if (std::isnan(value) || std::isinf(value)) return "null";
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  // Shortest round-trip digits, in scientific form: d[.ddd]e[+-]x.
  char buf[64];
  // Scientific form without a precision gives the shortest digits that read back to the same
  // double, e.g. 1234.5 becomes 1.2345e+03.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  bool negative = false;
  if (sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  // From 1.2345e+03 this takes digits 12345 and exponent 3. Trailing zeros are then dropped,
  // keeping at least one digit.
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
    // With digits 12345: exponent 3 gives 1234.5, and exponent -3 gives pointAt -2 and 0.0012345.
    // Digits 5 with exponent 2 give 500.
    int pointAt = exponent + 1;  // digits before the decimal point
    if (pointAt <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-pointAt), '0');
      out += digits;
    } else if (static_cast<std::size_t>(pointAt) >= digits.size()) {
      out += digits;
      out.append(static_cast<std::size_t>(pointAt) - digits.size(), '0');
    } else {
      out += digits.substr(0, static_cast<std::size_t>(pointAt));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(pointAt));
    }
    return out;
  }
  // Outside [1e-6, 1e21) one digit goes before the point and the exponent always has a sign, e.g.
  // 1.5e-7 and 1e+21.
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

// ---------------------------------------------------------------- strings

namespace {

/// True for the ASCII bytes that stand for themselves inside a string literal.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = true;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) plain[c] = false;
  return plain;
}();

}  // namespace

// Plain bytes are copied a run at a time. run marks where the current run starts, and flush
// appends s[run, i) before each escape is written.
void appendQuoted(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  std::size_t run = 0;  // start of the bytes not yet copied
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

// ---------------------------------------------------------------- writer

Writer::Writer(std::string& out, Style style) : out_(&out), style_(style) {}
// The stream form collects text in own_ and pushes it out in flushIfLarge and finish. The
// destructor calls finish, so nothing buffered is left behind.
Writer::Writer(std::ostream& out, Style style) : out_(&own_), stream_(&out), style_(style) {}
Writer::~Writer() { finish(); }

void Writer::newline() {
  *out_ += '\n';
  out_->append(stack_.size() * 2, ' ');
}

// A value right after a key takes no separator. Inside a container, every element but the first is
// preceded by a comma, and in indented style each element starts a line indented two spaces per
// open level.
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

// Only the stream form flushes, and only once at least 1 << 16 bytes have collected at the end of
// a container.
void Writer::flushIfLarge() {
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

// The level is popped before the newline, so a non-empty container closes at its parent's
// indentation. An empty one prints as {} or [].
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

// The key takes the element's comma. afterKey_ then makes the following value skip beforeValue's
// work, so a key and its value count as one element.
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
          for (const auto& [k, item] : x) {
            key(k);
            value(item);
          }
          endObject();
        }
      },
      v.data);
}

// A string writer always reports true. Otherwise this writes what is left and returns the stream's
// state; own_ is cleared, so a second call writes nothing more.
bool Writer::finish() {
  if (!stream_) return true;
  if (!own_.empty()) {
    stream_->write(own_.data(), static_cast<std::streamsize>(own_.size()));
    own_.clear();
  }
  return static_cast<bool>(*stream_);
}

// ---------------------------------------------------------------- values

bool operator==(const Value& a, const Value& b) { return a.data == b.data; }

// ---------------------------------------------------------------- reading

Error documentError(const Error& what, const Reader& r) {
  std::string text = "invalid JSON: ";
  text += what.message;
  text += " at byte ";
  text += std::to_string(r.offset());
  return Error(std::move(text));
}

// Builds iteratively, keeping a stack of open containers instead of recursing. A key only names
// the next value placed into the innermost object.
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
      case Token::end: return root;
      case Token::key: key = r.text(); continue;
      case Token::endObject:
      case Token::endArray: open.pop_back(); continue;
      case Token::beginObject: v = Object{}; break;
      case Token::beginArray: v = Array{}; break;
      case Token::string: v = std::string(r.text()); break;
      case Token::number: v = r.number(); break;
      case Token::boolean: v = r.flag(); break;
      case Token::null: break;
    }
    // Only the innermost open container grows, so the pointers to the
    // others stay valid.
    Value* placed = &root;
    if (!open.empty()) {
      if (auto* array = std::get_if<Array>(&open.back()->data)) {
        placed = &array->emplace_back();
      } else {
        placed = &std::get<Object>(open.back()->data)[key];  // a repeated key keeps the last value
      }
    }
    *placed = std::move(v);
    // A container is pushed after it is placed, so open holds its address inside its parent.
    if (*t == Token::beginObject || *t == Token::beginArray) open.push_back(placed);
  }
}

// ---------------------------------------------------------------- free-form values

Result<std::uint32_t> Any::add(Node node) {
  // Indices are 32-bit and kNone is the no-link marker, so the node count and the text length must
  // stay below it.
  if (nodes_.size() >= kNone) return fail("free-form value too large");
  nodes_.push_back(node);
  return static_cast<std::uint32_t>(nodes_.size() - 1);
}

Result<std::uint32_t> Any::store(std::string_view text) {
  if (text_.size() + text.size() >= kNone) return fail("free-form value too large");
  text_.append(text);
  // Returns where the text starts in text_: storing "ab" after 10 bytes returns 10.
  return static_cast<std::uint32_t>(text_.size() - text.size());
}

// Reads one complete value that starts with the already-taken token first, appending nodes in
// pre-order. A scalar first token returns at once. A container's first child is linked through
// first, and each later child through its previous sibling's next.
Result<Any> Any::read(Reader& reader, Token first) {
  Any a;
  struct Open {
    std::uint32_t node;
    std::uint32_t last = kNone;  // its latest element or member
  };
  std::vector<Open> open;
  std::vector<std::uint32_t> scratch;
  Node member;  // the key of the member being read
  for (Token t = first;; t = ZQV_TRY(reader.next())) {
    if (t == Token::key) {
      member.key = ZQV_TRY(a.store(reader.text()));
      member.keyLength = static_cast<std::uint32_t>(reader.text().size());
      continue;
    }
    if (t == Token::endObject || t == Token::endArray) {
      // Sorting waits until the object closes, when all its members are linked.
      if (t == Token::endObject) a.sortMembers(open.back().node, scratch);
      open.pop_back();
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
  // For example, members b, a, b read in that order sort to a, b, b. Only a and the later b stay
  // linked; the earlier b stays in nodes_ but is unreachable.
  members.clear();
  for (std::uint32_t i = nodes_[object].first; i != kNone; i = nodes_[i].next) members.push_back(i);
  // Nodes are numbered in the order they were read, so among equal keys the
  // last one read sorts last.
  std::sort(members.begin(), members.end(), [&](std::uint32_t a, std::uint32_t b) {
    const int order = keyOf(nodes_[a]).compare(keyOf(nodes_[b]));
    return order < 0 || (order == 0 && a < b);
  });
  // link is the slot to fill next: first the object's first, then each kept member's next.
  std::uint32_t* link = &nodes_[object].first;
  for (std::size_t k = 0; k < members.size(); ++k) {
    if (k + 1 < members.size() && keyOf(nodes_[members[k]]) == keyOf(nodes_[members[k + 1]])) continue;
    *link = members[k];
    link = &nodes_[members[k]].next;
  }
  *link = kNone;
}

// Walks without recursion: node 0 is the root. After a leaf or a closed container it moves to the
// next sibling, closing parents until one has a sibling. An empty Any writes null.
void Any::write(Writer& w) const {
  if (nodes_.empty()) return w.null();
  std::vector<std::uint32_t> open;  // containers entered, innermost last
  std::uint32_t i = 0;
  for (;;) {
    const Node& n = nodes_[i];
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
    if (container && n.first != kNone) {
      open.push_back(i);
      i = n.first;
      continue;
    }
    if (container) n.kind == Kind::array ? w.endArray() : w.endObject();
    // On to the next sibling, closing the containers that are done.
    for (;;) {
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

bool operator==(const Any& a, const Any& b) { return encode(a) == encode(b); }

// Goes through encoded text, so members come out sorted and deduplicated as in any read. A failure
// gives an empty Any.
Any Any::fromValue(const Value& value) {
  const std::string text = encode(value);
  Reader r(text, Rest::whiteSpace);
  auto first = r.next();
  if (!first) return Any();
  auto read = Any::read(r, *first);
  return read ? std::move(*read) : Any();
}

}  // namespace core::json
