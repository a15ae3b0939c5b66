#pragma once
/// Reading and writing the API records as JSON, driven by their field lists
/// (records.h).
///
/// Reading takes the first JSON value of a reply and checks all of it; what
/// follows is ignored. Unknown keys are ignored (their values still checked);
/// a missing key or null leaves a field as it is; *maybe* fields and lists are
/// absent when null; *any* fields keep what came. A value of the wrong type (a
/// fraction for an integer) is an error; so is running out of memory.
/// Writing follows the field lists in order, leaving out the fields marked
/// Empty::omitted when they are empty.

#include <concepts>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "api/records.h"
#include "core/error.h"
#include "core/json.h"

namespace api {

namespace detail {

using core::json::Reader;
using core::json::Token;

core::Result<Token> next(Reader& r);
core::Status skip(Reader& r, Token first);
std::unexpected<core::Error> typeError(std::string_view key, std::string_view expected);
core::Status readText(Reader& r, Token t, std::string_view key, std::string& out);
core::Status readMaybeText(Reader& r, Token t, std::string_view key, std::optional<std::string>& out);
core::Status readInteger(Reader& r, Token t, std::string_view key, std::int64_t& out);
core::Status readBoolean(Reader& r, Token t, std::string_view key, bool& out);
core::Status readAny(Reader& r, Token t, std::optional<core::json::Any>& out);
core::Status readIntegerMap(Reader& r, Token t, std::string_view key, std::map<std::string, std::int64_t>& out);
/// Runs `decodeAll`, turning a failed allocation into an error.
template <class F>
core::Status guarded(F&& decodeAll) {
  try {
    return decodeAll();
  } catch (const std::bad_alloc&) {
    return core::fail("out of memory while decoding the reply");
  } catch (const std::length_error&) {
    return core::fail("out of memory while decoding the reply");
  }
}

template <class T>
core::Status readRecord(Reader& r, Token first, std::string_view key, T& out);

/// What the visitors of one object's members share: the key of the member
/// being read, whether a field has claimed it, and how reading its value went.
class MemberVisitor {
 public:
  explicit MemberVisitor(Reader& r) : r_(r) {}
  void select(std::string_view key) {
    key_ = key;
    matched_ = false;
  }
  bool matched() const { return matched_; }
  core::Status status() { return std::exchange(status_, core::ok()); }

 protected:
  /// True once, for the field whose key is the member's.
  bool take(std::string_view key) {
    if (matched_ || key != key_) return false;
    matched_ = true;
    return true;
  }
  /// Reads the member's value with `read`, which takes its first token.
  /// Kept out of line so that the test of every field against the key,
  /// made for every member read, stays small.
  template <class F>
  [[gnu::noinline]] void readValue(F&& read) {
    auto t = next(r_);
    status_ = t ? read(*t) : std::unexpected(std::move(t.error()));
  }
  /// Reads an array, calling `element` with the first token of each element.
  template <class F>
  core::Status elements(F&& element) {
    for (Token e = ZQV_TRY(next(r_)); e != Token::endArray; e = ZQV_TRY(next(r_))) ZQV_TRY(element(e));
    return core::ok();
  }

  Reader& r_;
  std::string_view key_;
  bool matched_ = false;
  core::Status status_;
};

/// Reads the value of the member whose key matches into that field; the
/// visitor that a record's field list runs with for each member read.
class FieldReader : public MemberVisitor {
 public:
  using MemberVisitor::MemberVisitor;

  void text(std::string_view key, std::string& m, Empty = Empty::written) {
    if (take(key)) readValue([&](Token t) { return readText(r_, t, key, m); });
  }
  void integer(std::string_view key, std::int64_t& m) {
    if (take(key)) readValue([&](Token t) { return readInteger(r_, t, key, m); });
  }
  void boolean(std::string_view key, bool& m) {
    if (take(key)) readValue([&](Token t) { return readBoolean(r_, t, key, m); });
  }
  void maybe(std::string_view key, std::optional<std::string>& m) {
    if (take(key)) readValue([&](Token t) { return readMaybeText(r_, t, key, m); });
  }
  void any(std::string_view key, std::optional<core::json::Any>& m) {
    if (take(key)) readValue([&](Token t) { return readAny(r_, t, m); });
  }
  void integerMap(std::string_view key, std::map<std::string, std::int64_t>& m, Empty = Empty::written) {
    if (take(key)) readValue([&](Token t) { return readIntegerMap(r_, t, key, m); });
  }
  template <class T>
  void record(std::string_view key, T& m) {
    if (take(key)) readValue([&](Token t) { return readRecord(r_, t, key, m); });
  }
  template <class T>
  void maybe(std::string_view key, std::optional<T>& m) {
    if (take(key)) readValue([&](Token t) { return readMaybe(t, key, m); });
  }
  template <class T>
  void list(std::string_view key, OptionalList<T>& m) {
    if (take(key)) readValue([&](Token t) { return readList(t, key, m); });
  }

 protected:
  template <class T>
  core::Status readMaybe(Token t, std::string_view key, std::optional<T>& m) {
    if (t == Token::null) {
      m.reset();
      return core::ok();
    }
    if (t != Token::beginObject) return typeError(key, "an object");
    return readRecord(r_, t, key, m.emplace());
  }
  /// An array, made present and empty first; null leaves the list absent.
  template <class T>
  core::Status readList(Token t, std::string_view key, OptionalList<T>& m) {
    if (t == Token::null) {
      m.reset();
      return core::ok();
    }
    if (t != Token::beginArray) return typeError(key, "an array");
    m.emplace();
    return elements([&](Token e) {
      if constexpr (std::is_same_v<T, std::string>) {
        return readText(r_, e, key, m->emplace_back());
      } else {
        return readRecord(r_, e, key, m->emplace_back());
      }
    });
  }
};

/// Reads an object's members into `out` through the visitor `v`; members that
/// no field claims are checked and skipped.
template <class T, class V>
core::Status readMembers(Reader& r, Token first, std::string_view key, T& out, V& v) {
  if (first == Token::null) return core::ok();
  if (first != Token::beginObject) return typeError(key, "an object");
  for (Token t = ZQV_TRY(next(r)); t != Token::endObject; t = ZQV_TRY(next(r))) {
    v.select(r.text());
    fields(v, out);
    if (!v.matched()) ZQV_TRY(skip(r, ZQV_TRY(next(r))));
    ZQV_TRY(v.status());
  }
  return core::ok();
}

template <class T>
core::Status readRecord(Reader& r, Token first, std::string_view key, T& out) {
  FieldReader v(r);
  return readMembers(r, first, key, out, v);
}

/// Writes each field; the visitor that a record's field list is run with to
/// write it.
class FieldWriter {
 public:
  explicit FieldWriter(core::json::Writer& w) : w_(w) {}

  void text(std::string_view key, const std::string& m, Empty empty = Empty::written) {
    if (empty == Empty::omitted && m.empty()) return;
    w_.key(key);
    w_.string(m);
  }
  void integer(std::string_view key, std::int64_t m) {
    w_.key(key);
    w_.integer(m);
  }
  void boolean(std::string_view key, bool m) {
    w_.key(key);
    w_.boolean(m);
  }
  void any(std::string_view key, const std::optional<core::json::Any>& m) {
    if (!m || m->isNull()) return;
    w_.key(key);
    m->write(w_);
  }
  void integerMap(std::string_view key, const std::map<std::string, std::int64_t>& m, Empty empty = Empty::written) {
    if (empty == Empty::omitted && m.empty()) return;
    w_.key(key);
    w_.beginObject();
    for (const auto& [name, value] : m) integer(name, value);
    w_.endObject();
  }
  template <class T>
  void record(std::string_view key, const T& m) {
    w_.key(key);
    writeRecord(m);
  }
  template <class T>
  void maybe(std::string_view key, const std::optional<T>& m) {
    w_.key(key);
    if (m) {
      writeRecord(*m);
    } else {
      w_.null();
    }
  }
  template <class T>
  void list(std::string_view key, const OptionalList<T>& m) {
    w_.key(key);
    if (!m) return w_.null();
    w_.beginArray();
    for (const T& item : *m) writeRecord(item);
    w_.endArray();
  }

  /// A record as an object of its fields; a string as itself.
  template <class T>
  void writeRecord(const T& m) {
    if constexpr (std::is_same_v<T, std::string>) {
      w_.string(m);
    } else {
      w_.beginObject();
      fields(*this, const_cast<T&>(m));  // the field lists take records to fill; writing only reads them
      w_.endObject();
    }
  }

 protected:
  core::json::Writer& w_;
};

}  // namespace detail

/// A type with a field list.
template <class T>
concept Described = requires(detail::FieldWriter& v, T& record) { fields(v, record); };

/// Decodes the first JSON value of `body` into `out`; anything after it is ignored.
template <Described T>
core::Status decode(std::string_view body, T& out) {
  return detail::guarded([&]() -> core::Status {
    core::json::Reader r(body, core::json::Rest::ignored);
    return detail::readRecord(r, ZQV_TRY(detail::next(r)), "", out);
  });
}

/// decode for a reply body that the decoder may keep (see DeploymentListReader).
template <Described T>
core::Status decodeReply(std::string& body, T& out) {
  return decode(body, out);
}

/// Writes a record as a JSON object.
template <Described T>
void write(core::json::Writer& w, const T& record) {
  detail::FieldWriter(w).writeRecord(record);
}

/// The list reply of the commands that print every deployment. It is checked
/// whole when it arrives and read again one deployment at a time as it is
/// printed, so a list of any length costs little more than its bytes.
class DeploymentListReader {
 public:
  using Visit = std::function<core::Status(const Deployment&)>;

  /// The reply without its deployments: updatedAt, counts, and a list that
  /// is empty, or absent when the reply had none.
  const DeploymentListResponse& head() const { return head_; }
  /// Calls `visit` with each deployment in the service's order.
  core::Status forEach(const Visit& visit) const;

 private:
  friend core::Status decodeReply(std::string& body, DeploymentListReader& out);
  std::string body_;
  DeploymentListResponse head_;
  std::size_t lists_ = 0;  // "deployments" keys in the reply; a repeated key keeps the last
};

/// Checks the whole reply and keeps it.
core::Status decodeReply(std::string& body, DeploymentListReader& out);

/// Takes the deployments of a list reply one at a time, while the reply is
/// read. Each "deployments" key of the reply starts a list, which replaces
/// any list before it. The deployments come without their free-form fields
/// (which are checked all the same). The reply may still turn out malformed
/// after some deployments were handed over.
struct DeploymentSink {
  std::function<void()> startList;
  std::function<core::Status(const Deployment&)> deployment;
};

/// The list reply read into a sink.
struct DeploymentListSink {
  const DeploymentSink& sink;
};
core::Status decodeReply(std::string& body, DeploymentListSink& out);
/// Writes the list reply, reading its deployments as they are written.
core::Status write(core::json::Writer& w, const DeploymentListReader& list);

}  // namespace api
