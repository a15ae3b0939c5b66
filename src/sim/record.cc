#include "sim/record.h"

#include <cstdio>
#include <ctime>
#include <simdjson.h>

#include "core/json.h"
#include "core/text.h"

namespace sim {

namespace {

std::optional<core::json::Value> parsed(const std::string* raw) {
  if (raw == nullptr) return std::nullopt;
  auto value = core::json::parse(*raw);
  if (!value) return std::nullopt;
  return *value;
}

std::string objectText(const core::json::Object& object, std::string_view field) {
  auto it = object.find(std::string(field));
  if (it == object.end()) return {};
  if (const auto* s = std::get_if<std::string>(&it->second.data)) return *s;
  return {};
}

}  // namespace

const std::string* Record::raw(std::string_view key) const {
  for (const auto& [k, v] : fields_) {
    if (k == key) return &v;
  }
  return nullptr;
}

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

std::string Record::text(std::string_view key) const {
  const std::string* r = raw(key);
  // Plain strings without escapes are by far the most common; skip the parser.
  if (r != nullptr && r->size() >= 2 && r->front() == '"' && r->back() == '"' &&
      r->find_first_of("\\\"", 1) == r->size() - 1) {
    return r->substr(1, r->size() - 2);
  }
  auto value = parsed(raw(key));
  if (!value) return {};
  if (const auto* s = std::get_if<std::string>(&value->data)) return *s;
  return {};
}

bool Record::flag(std::string_view key) const {
  const std::string* r = raw(key);
  return r != nullptr && core::trim(*r) == "true";
}

std::optional<Job> Record::job(std::string_view key) const {
  auto value = parsed(raw(key));
  if (!value) return std::nullopt;
  const auto* object = std::get_if<core::json::Object>(&value->data);
  if (object == nullptr) return std::nullopt;
  return Job{objectText(*object, "status"), objectText(*object, "stage"), objectText(*object, "message"),
             objectText(*object, "error")};
}

std::string Record::member(std::string_view key, std::string_view field) const {
  auto value = parsed(raw(key));
  if (!value) return {};
  const auto* object = std::get_if<core::json::Object>(&value->data);
  return object == nullptr ? std::string() : objectText(*object, field);
}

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

core::Result<std::vector<std::pair<std::string, std::string>>> parseObjectMembers(std::string_view text) {
  // The whole text must be one valid JSON value; the parse below then only
  // slices it into members.
  auto whole = core::json::parse(text);
  if (!whole) return core::fail("body is not valid JSON");
  if (!std::holds_alternative<core::json::Object>(whole->data)) return core::fail("body is not a JSON object");
  simdjson::ondemand::parser parser;
  simdjson::padded_string padded(text);
  simdjson::ondemand::document doc;
  simdjson::ondemand::object object;
  if (parser.iterate(padded).get(doc) != simdjson::SUCCESS || doc.get_object().get(object) != simdjson::SUCCESS) {
    return core::fail("body is not a JSON object");
  }
  std::vector<std::pair<std::string, std::string>> members;
  for (auto field : object) {
    std::string_view key;
    simdjson::ondemand::value value;
    simdjson::ondemand::json_type type;
    if (field.unescaped_key().get(key) != simdjson::SUCCESS || field.value().get(value) != simdjson::SUCCESS ||
        value.type().get(type) != simdjson::SUCCESS) {
      return core::fail("body is not valid JSON");
    }
    std::string_view rawText;
    simdjson::error_code error;
    if (type == simdjson::ondemand::json_type::object) {
      simdjson::ondemand::object inner;
      error = value.get_object().get(inner);
      if (error == simdjson::SUCCESS) error = inner.raw_json().get(rawText);
    } else if (type == simdjson::ondemand::json_type::array) {
      simdjson::ondemand::array inner;
      error = value.get_array().get(inner);
      if (error == simdjson::SUCCESS) error = inner.raw_json().get(rawText);
    } else {
      rawText = value.raw_json_token();
      error = simdjson::SUCCESS;
    }
    if (error != simdjson::SUCCESS) return core::fail("body is not valid JSON");
    members.emplace_back(std::string(key), std::string(core::trim(rawText)));
  }
  return members;
}

std::string quoted(std::string_view text) {
  std::string out;
  core::json::appendQuoted(out, text);
  return out;
}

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
