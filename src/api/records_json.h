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

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/records.h"
#include "core/error.h"
#include "core/json.h"

namespace api {

/// The most memory that what is decoded from a reply of `replyBytes` may
/// take, whatever the reply's shape: four times the reply and 16 MiB. A
/// reply of many tiny values (`[{},{},...]`) would otherwise take a hundred
/// times its size; past the bound it is refused instead.
inline std::size_t replyMemoryBound(std::size_t replyBytes) { return 4 * replyBytes + (std::size_t{16} << 20); }

namespace detail {

using core::json::Reader;
using core::json::Token;

/// The error for a list, map or free-form value with more values than
/// replyMemoryBound allows.
std::unexpected<core::Error> tooManyValues(std::string_view key);
/// Whether `count` values of `bytes` each stay within replyMemoryBound of
/// the reply that `r` reads. (An array that grows may for a moment hold
/// twice what it needs.)
inline bool withinBound(const Reader& r, std::size_t count, std::size_t bytes) {
  return count * bytes <= replyMemoryBound(r.end());
}

/// The reader's steps, with its errors worded as reply errors.
core::Result<Token> next(Reader& r);
core::Status skip(Reader& r, Token first);
std::unexpected<core::Error> typeError(std::string_view key, std::string_view expected);
/// Whether a value that begins with `t` is given: false for null, true for
/// a value of kind `want`, a type error for anything else.
core::Result<bool> given(Token t, Token want, std::string_view key, std::string_view expected);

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

/// Reads a member's value into the field with its key: the visitor that a
/// record's field list runs with once for each member read. How a value is
/// read follows from the field's type.
class FieldReader {
 public:
  /// With FreeForm::checked the values of *any* fields are checked, not kept.
  enum class FreeForm { kept, checked };
  explicit FieldReader(Reader& r, FreeForm freeForm = FreeForm::kept) : r_(r), freeForm_(freeForm) {}

  void select(std::string_view key) {
    key_ = key;
    matched_ = false;
  }
  bool matched() const { return matched_; }
  core::Status status() { return std::exchange(status_, core::ok()); }

  // The kinds of the field lists.
  void text(std::string_view key, std::string& m, Empty = Empty::written) { field(key, m); }
  void integer(std::string_view key, std::int64_t& m) { field(key, m); }
  void boolean(std::string_view key, bool& m) { field(key, m); }
  void any(std::string_view key, std::optional<core::json::Any>& m) { field(key, m); }
  void integerMap(std::string_view key, std::map<std::string, std::int64_t>& m, Empty = Empty::written) {
    field(key, m);
  }
  void record(std::string_view key, auto& m) { field(key, m); }
  void maybe(std::string_view key, auto& m) { field(key, m); }
  void list(std::string_view key, auto& m) { field(key, m); }

 protected:
  /// Reads the member's value when `key` is the member's. What runs for every
  /// field and member is only the test; the reading is out of line.
  template <class M>
  [[gnu::always_inline]] void field(std::string_view key, M& m) {
    if (take(key)) readValue(key, m);
  }
  [[gnu::always_inline]] bool take(std::string_view key) {
    if (matched_ || key != key_) return false;
    matched_ = true;
    return true;
  }
  template <class M>
  [[gnu::noinline]] void readValue(std::string_view key, M& m) {
    status_ = readNext(key, m);
  }
  template <class M>
  core::Status readNext(std::string_view key, M& m) {
    return read(ZQV_TRY(next(r_)), key, m);
  }

  // A value whose first token is `t`; null leaves a field as it is.
  core::Status read(Token t, std::string_view key, std::string& m);
  core::Status read(Token t, std::string_view key, std::int64_t& m);
  core::Status read(Token t, std::string_view key, bool& m);
  core::Status read(Token t, std::string_view key, std::optional<core::json::Any>& m);
  core::Status read(Token t, std::string_view key, std::map<std::string, std::int64_t>& m);
  /// A *maybe* field or a list: null makes it absent.
  template <class T>
  core::Status read(Token t, std::string_view key, std::optional<T>& m) {
    if (t == Token::null) {
      m.reset();
      return core::ok();
    }
    return read(t, key, m.emplace());
  }
  template <class T>
  core::Status read(Token t, std::string_view key, std::vector<T>& m) {
    if (t != Token::beginArray) return typeError(key, "an array");
    for (Token e = ZQV_TRY(next(r_)); e != Token::endArray; e = ZQV_TRY(next(r_))) {
      ZQV_TRY(read(e, key, m.emplace_back()));
      if (!withinBound(r_, m.size(), sizeof(T))) return tooManyValues(key);
    }
    return core::ok();
  }
  template <class T>
  core::Status read(Token t, std::string_view key, T& m) {
    return readRecord(r_, t, key, m);
  }

  Reader& r_;
  FreeForm freeForm_;
  std::string_view key_;
  bool matched_ = false;
  core::Status status_;
};

/// Reads an object's members into `out` through `v`; members that no field
/// claims are checked and skipped.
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

/// Writes a record's fields: the visitor that its field list runs with. How a
/// value is written follows from the field's type.
class FieldWriter {
 public:
  explicit FieldWriter(core::json::Writer& w) : w_(w) {}

  // The kinds of the field lists.
  void text(std::string_view key, const std::string& m, Empty empty = Empty::written) { field(key, m, empty); }
  void integer(std::string_view key, std::int64_t m) { field(key, m); }
  void boolean(std::string_view key, bool m) { field(key, m); }
  void integerMap(std::string_view key, const std::map<std::string, std::int64_t>& m, Empty empty = Empty::written) {
    field(key, m, empty);
  }
  void record(std::string_view key, const auto& m) { field(key, m); }
  void maybe(std::string_view key, const auto& m) { field(key, m); }
  void list(std::string_view key, const auto& m) { field(key, m); }
  /// Left out when absent or null.
  void any(std::string_view key, const std::optional<core::json::Any>& m) {
    if (m && !m->isNull()) field(key, *m);
  }

  /// A value: a record as an object of its fields.
  template <class T>
  void write(const T& m) {
    if constexpr (std::is_same_v<T, std::string>) {
      w_.string(m);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      w_.integer(m);
    } else if constexpr (std::is_same_v<T, bool>) {
      w_.boolean(m);
    } else if constexpr (std::is_same_v<T, core::json::Any>) {
      m.write(w_);
    } else {
      w_.beginObject();
      fields(*this, const_cast<T&>(m));  // field lists take records to fill; writing only reads them
      w_.endObject();
    }
  }
  template <class T>
  void write(const std::optional<T>& m) {
    m ? write(*m) : w_.null();
  }
  template <class T>
  void write(const std::vector<T>& m) {
    w_.beginArray();
    for (const T& item : m) write(item);
    w_.endArray();
  }
  void write(const std::map<std::string, std::int64_t>& m) {
    w_.beginObject();
    for (const auto& [name, value] : m) field(name, value);
    w_.endObject();
  }

 protected:
  template <class M>
  void field(std::string_view key, const M& m, Empty empty = Empty::written) {
    if constexpr (requires { m.empty(); }) {
      if (empty == Empty::omitted && m.empty()) return;
    }
    w_.key(key);
    write(m);
  }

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

/// decode, for a reply body that the decoder may keep (see deployment_list.h).
template <Described T>
core::Status decodeReply(std::string& body, T& out) {
  return decode(body, out);
}

/// Writes a record as a JSON object.
template <Described T>
void write(core::json::Writer& w, const T& record) {
  detail::FieldWriter(w).write(record);
}

}  // namespace api
