// The value readers behind the field lists.
#include "api/records_json.h"

namespace api {

namespace detail {

namespace {

std::unexpected<core::Error> syntaxError(const core::Error& e) {
  return core::fail("invalid JSON reply: " + e.message);
}

/// "json: cannot decode "key": <why>", or "... reply: <why>" without a key.
std::unexpected<core::Error> cannotDecode(std::string_view key, std::string_view why) {
  std::string text = "json: cannot decode ";
  if (key.empty()) {
    text += "reply";
  } else {
    text += '"';
    text += key;
    text += '"';
  }
  text += ": ";
  text += why;
  return core::fail(std::move(text));
}

/// The number of values in the array or object just begun, checking them
/// as it goes.
core::Result<std::size_t> countValues(Reader& r) {
  // Counts the container just begun as one, then each scalar or nested container inside it; keys
  // and closing tokens add nothing, and depth ends the loop at the matching close. For
  // `{"a":[1,2]}` the tokens after `{` give key, `[` (2), 1 (3), 2 (4), `]`, `}`, so 4.
  std::size_t count = 1;
  for (int depth = 1; depth > 0;) {
    const Token t = ZQV_TRY(next(r));
    if (t == Token::beginObject || t == Token::beginArray) ++depth;
    if (t == Token::endObject || t == Token::endArray) --depth;
    if (t != Token::key && t != Token::endObject && t != Token::endArray) ++count;
  }
  return count;
}

}  // namespace

// Only rewords a failed step as "invalid JSON reply: ..."; a good token passes through unchanged.
core::Result<Token> next(Reader& r) {
  auto t = r.next();
  if (!t) return syntaxError(t.error());
  return t;
}

core::Status skip(Reader& r, Token first) {
  if (auto st = r.skip(first); !st) return syntaxError(st.error());
  return core::ok();
}

std::unexpected<core::Error> typeError(std::string_view key, std::string_view expected) {
  return cannotDecode(key, "expected " + std::string(expected));
}

std::unexpected<core::Error> tooManyValues(std::string_view key) {
  return cannotDecode(key, "too many values to hold for a reply of this size");
}


core::Result<bool> given(Token t, Token want, std::string_view key, std::string_view expected) {
  if (t == Token::null) return false;
  if (t != want) return typeError(key, expected);
  return true;
}

core::Status FieldReader::read(Token t, std::string_view key, std::string& m) {
  if (ZQV_TRY(given(t, Token::string, key, "a string"))) m.assign(r_.text());
  return core::ok();
}

core::Status FieldReader::read(Token t, std::string_view key, std::int64_t& m) {
  // A number that `r_.integer()` cannot give as an int64, such as a fraction, is a type error;
  // null leaves `m` untouched.
  if (!ZQV_TRY(given(t, Token::number, key, "an integer"))) return core::ok();
  std::optional<std::int64_t> value = r_.integer();
  if (!value) return typeError(key, "an integer");
  m = *value;
  return core::ok();
}

core::Status FieldReader::read(Token t, std::string_view key, bool& m) {
  if (ZQV_TRY(given(t, Token::boolean, key, "a boolean"))) m = r_.flag();
  return core::ok();
}

core::Status FieldReader::read(Token t, std::string_view key, std::optional<core::json::Any>& m) {
  // Checked mode still walks the value so malformed JSON fails, but keeps nothing and leaves `m`
  // as it was.
  if (freeForm_ == FreeForm::checked) return skip(r_, t);
  if (t == Token::beginObject || t == Token::beginArray) {
    // Counted first: each value takes a node of forty bytes.
    constexpr std::size_t kNodeBytes = 40;
    // The container is read twice: once to count its values against replyMemoryBound, then again
    // from the mark to build it. For a 1000-byte reply the bound is 4000 bytes plus 16 MiB, so at
    // 40 bytes a value about 419,000 values fit.
    const Reader::Mark start = r_.mark();
    const std::size_t count = ZQV_TRY(countValues(r_));
    if (!withinBound(r_, count, kNodeBytes)) return tooManyValues(key);
    r_.rewind(start);
  }
  auto value = core::json::Any::read(r_, t);
  if (!value) return syntaxError(value.error());
  // A JSON null makes the field absent, so it is left out when written.
  if (value->isNull()) {
    m.reset();
  } else {
    m = std::move(*value);
  }
  return core::ok();
}

core::Status FieldReader::read(Token t, std::string_view key, std::map<std::string, std::int64_t>& m) {
  if (!ZQV_TRY(given(t, Token::beginObject, key, "an object"))) return core::ok();
  // A node of a map takes its key, its value and some eighty bytes more.
  constexpr std::size_t kEntryBytes = 64;
  for (Token k = ZQV_TRY(next(r_)); k != Token::endObject; k = ZQV_TRY(next(r_))) {
    std::string name(r_.text());
    // `m[name]` makes the entry before its value is read, so a repeated key overwrites one entry.
    // Type errors here name the inner key, not the map's.
    ZQV_TRY(read(ZQV_TRY(next(r_)), name, m[name]));
    // The bound is checked after each entry, so it stops after one entry past the limit.
    if (!withinBound(r_, m.size(), kEntryBytes + sizeof(name))) return tooManyValues(key);
  }
  return core::ok();
}

}  // namespace detail

}  // namespace api
