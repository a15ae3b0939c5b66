/*
 * Implements Record, which keeps each key together with the raw JSON text of its value, in the
 * order the keys were first set. Setters store ready-made JSON text: a quoted string, true or
 * false, null, or a compact job object. Getters parse a key's text on every read and return empty
 * or none when the value has another type. parseObjectMembers splits an incoming object into such
 * key/text pairs, and appendJson joins stored text back together without parsing it again.
 * formatTimestamp produces the time text.
 */
#include "sim/record.h"

#include <cstdio>
#include <ctime>

#include "core/json.h"
#include "core/text.h"
#include "core/utf8.h"

namespace sim {

namespace {

std::optional<core::json::Value> parsed(const std::string* raw) {
  if (raw == nullptr) return std::nullopt;
  auto value = core::json::parse(*raw);
  if (!value) return std::nullopt;
  return *value;
}

}  // namespace

// A linear scan that returns the first entry with the key. setRaw replaces values in place, so it
// never adds a second entry for the same key.
const std::string* Record::raw(std::string_view key) const {
  for (const auto& [k, v] : fields_) {
    if (k == key) return &v;
  }
  return nullptr;
}

// An existing key keeps its position; a new key goes to the end. appendJson therefore writes keys
// in the order they were first set.
void Record::setRaw(std::string_view key, std::string json) {
  for (auto& [k, v] : fields_) {
    if (k == key) {
      v = std::move(json);
      return;
    }
  }
  fields_.emplace_back(std::string(key), std::move(json));
}

void Record::setText(std::string_view key, std::string_view text) { setRaw(key, quoted(text)); }

void Record::setBool(std::string_view key, bool value) { setRaw(key, value ? "true" : "false"); }

// With no job, the key is set to JSON null rather than removed. has() still reports the key, while
// job() gives none.
void Record::setJob(std::string_view key, const std::optional<Job>& job) {
  if (!job) {
    setRaw(key, "null");
    return;
  }
  std::string out;
  {
    core::json::Writer w(out, core::json::Style::compact);
    w.beginObject();
    w.key("status");
    w.string(job->status);
    w.key("stage");
    w.string(job->stage);
    w.key("message");
    w.string(job->message);
    if (!job->error.empty()) {
      w.key("error");
      w.string(job->error);
    }
    w.endObject();
  }
  setRaw(key, std::move(out));
}

// The fast path applies when the text is quoted and the first backslash or quote after the opening
// quote is the closing one. For example, "abc" in quotes has its first such character at index 4,
// which equals size-1, so the result is abc. A value with a backslash, such as "a\n", goes through
// the full parser.
std::string Record::text(std::string_view key) const {
  const std::string* r = raw(key);
  // Plain strings without escapes are by far the most common; skip the parser.
  if (r != nullptr && r->size() >= 2 && r->front() == '"' && r->back() == '"' &&
      r->find_first_of("\\\"", 1) == r->size() - 1) {
    return r->substr(1, r->size() - 2);
  }
  auto value = parsed(raw(key));
  const std::string* s = value ? value->string() : nullptr;
  return s == nullptr ? std::string() : *s;
}

// Surrounding white space is ignored, but the JSON string "true" in quotes is not the literal, so
// it gives false.
bool Record::flag(std::string_view key) const {
  const std::string* r = raw(key);
  return r != nullptr && core::trim(*r) == "true";
}

// Anything other than an object, including null and unparsable text, gives none.
std::optional<Job> Record::job(std::string_view key) const {
  auto value = parsed(raw(key));
  if (!value || value->object() == nullptr) return std::nullopt;
  return Job{value->text("status"), value->text("stage"), value->text("message"), value->text("error")};
}

std::string Record::member(std::string_view key, std::string_view field) const {
  auto value = parsed(raw(key));
  return value ? value->text(field) : std::string();
}

// Each stored value is written verbatim, so the output is valid JSON only when every stored text
// is.
void Record::appendJson(std::string& out) const {
  out += '{';
  bool first = true;
  for (const auto& [k, v] : fields_) {
    if (!first) out += ',';
    first = false;
    core::json::appendQuoted(out, k);
    out += ':';
    out += v;
  }
  out += '}';
}

// utf8SequenceLength returns 0 at a byte that does not start a valid sequence. The whole body is
// checked this way before any JSON is read.
core::Result<std::vector<std::pair<std::string, std::string>>> parseObjectMembers(std::string_view text) {
  // JSON text is UTF-8; the records keep their values' text as it came, so
  // a body with other bytes is refused rather than stored and served.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t n = core::utf8SequenceLength(text, at);
    if (n == 0) return core::fail("body is not valid JSON");
    at += n;
  }
  // One pass: each member's value is checked as it is skipped, and its text
  // is the stretch of the body the reader crossed.
  core::json::Reader reader(text, core::json::Rest::whiteSpace);
  auto next = [&]() -> core::Result<core::json::Token> {
    auto t = reader.next();
    if (!t) return core::fail("body is not valid JSON");
    return *t;
  };
  const core::json::Token first = ZQV_TRY(next());
  if (first != core::json::Token::beginObject) {
    // A top-level value that is not an object, such as "[1]" or "42", is still checked in full.
    // Sound JSON gets the "not a JSON object" message, and anything else gets "not valid JSON".
    if (!reader.skip(first) || ZQV_TRY(next()) != core::json::Token::end) return core::fail("body is not valid JSON");
    return core::fail("body is not a JSON object");
  }
  std::vector<std::pair<std::string, std::string>> members;
  for (core::json::Token t = ZQV_TRY(next()); t == core::json::Token::key; t = ZQV_TRY(next())) {
    std::string key(reader.text());
    const std::size_t start = reader.offset();
    const core::json::Token valueStart = ZQV_TRY(next());
    if (!reader.skip(valueStart)) return core::fail("body is not valid JSON");
    // A value's text is the stretch of the body the reader crossed, trimmed of white space. A
    // duplicate key produces a second pair, in document order.
    members.emplace_back(std::move(key), std::string(core::trim(text.substr(start, reader.offset() - start))));
  }
  // Only white space may follow the object, so "{} {}" or "{}x" is refused.
  if (ZQV_TRY(next()) != core::json::Token::end) return core::fail("body is not valid JSON");
  return members;
}

std::string quoted(std::string_view text) {
  std::string out;
  core::json::appendQuoted(out, text);
  return out;
}

// Milliseconds are split into whole seconds for gmtime_r and a remainder for the fraction. For
// example, 1500 ms after the epoch gives 1 second and 500, which formats as
// "1970-01-01T00:00:01.500Z".
std::string formatTimestamp(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(at.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

}  // namespace sim
