// JSON decoding (simdjson On-Demand, straight into the records) and encoding
// (core::json::Writer) of the API records.
#include "api/records_json.h"

#include <cstring>
#include <simdjson.h>

namespace api {

namespace ondemand = simdjson::ondemand;
using core::Status;
using ondemand::json_type;

namespace {

// ---------------------------------------------------------------- errors

std::string describe(simdjson::error_code e) {
  switch (e) {
    case simdjson::EMPTY:
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT: return "unexpected end of input";
    case simdjson::TAPE_ERROR: return "malformed document";
    case simdjson::UNCLOSED_STRING: return "unterminated string";
    case simdjson::STRING_ERROR: return "invalid string escape";
    case simdjson::UNESCAPED_CHARS: return "control character inside a string";
    case simdjson::UTF8_ERROR: return "invalid UTF-8";
    case simdjson::T_ATOM_ERROR:
    case simdjson::F_ATOM_ERROR:
    case simdjson::N_ATOM_ERROR: return "invalid literal";
    case simdjson::NUMBER_ERROR: return "invalid number";
    case simdjson::DEPTH_ERROR: return "nesting too deep";
    default: return simdjson::error_message(e);
  }
}

std::unexpected<core::Error> syntaxError(simdjson::error_code e) {
  return core::fail("invalid JSON reply: " + describe(e));
}

std::unexpected<core::Error> typeError(std::string_view key, std::string_view expected) {
  std::string text = "json: cannot decode ";
  if (key.empty()) {
    text += "reply";
  } else {
    text += '"';
    text += key;
    text += '"';
  }
  text += ": expected ";
  text += expected;
  return core::fail(std::move(text));
}

/// A failed typed read is a type mismatch unless the text itself is broken.
std::unexpected<core::Error> readError(simdjson::error_code e, std::string_view key, std::string_view expected) {
  switch (e) {
    case simdjson::INCORRECT_TYPE:
    case simdjson::NUMBER_ERROR:
    case simdjson::NUMBER_OUT_OF_RANGE: return typeError(key, expected);
    default: return syntaxError(e);
  }
}

// ---------------------------------------------------------------- first value

/// Returns the first JSON value of `body` (leading white space included), so
/// that trailing data after it is never looked at. An unbalanced text is
/// returned whole and left to the parser to reject.
std::string_view firstValue(std::string_view body) {
  std::size_t i = 0;
  const std::size_t n = body.size();
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (i < n && isSpace(body[i])) ++i;
  if (i == n) return {};

  // Skips the string whose opening quote is at `at`; returns the index after
  // its closing quote, or npos when it never closes.
  auto skipString = [&](std::size_t at) -> std::size_t {
    std::size_t k = at + 1;
    while (k < n) {
      const void* hit = std::memchr(body.data() + k, '"', n - k);
      if (!hit) return std::string_view::npos;
      std::size_t q = static_cast<std::size_t>(static_cast<const char*>(hit) - body.data());
      std::size_t slashes = 0;
      while (q - slashes > at + 1 && body[q - slashes - 1] == '\\') ++slashes;
      if (slashes % 2 == 0) return q + 1;
      k = q + 1;
    }
    return std::string_view::npos;
  };

  char first = body[i];
  if (first == '"') {
    std::size_t end = skipString(i);
    return end == std::string_view::npos ? body : body.substr(0, end);
  }
  if (first != '{' && first != '[') {
    std::size_t k = i;
    while (k < n && !isSpace(body[k]) && !std::strchr(",:[]{}\"", body[k])) ++k;
    return body.substr(0, k == i ? i + 1 : k);
  }
  std::size_t depth = 0;
  for (std::size_t k = i; k < n; ++k) {
    char c = body[k];
    if (c == '"') {
      std::size_t end = skipString(k);
      if (end == std::string_view::npos) return body;
      k = end - 1;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return body.substr(0, k + 1);
    }
  }
  return body;
}

// ---------------------------------------------------------------- readers

/// The value's type from its first byte; a null is also checked to be the
/// literal itself, since it is not consumed and so never parsed otherwise.
template <class V>
json_type typeOf(V& v, simdjson::error_code& e) {
  json_type t{};
  e = v.type().get(t);
  if (!e && t == json_type::null) {
    bool isNull = false;
    e = v.is_null().get(isNull);
    if (!e && !isNull) e = simdjson::N_ATOM_ERROR;
  }
  return t;
}

Status readString(ondemand::value& v, std::string_view key, std::string& out) {
  simdjson::error_code e;
  json_type t = typeOf(v, e);
  if (e) return syntaxError(e);
  if (t == json_type::null) return core::ok();
  if (t != json_type::string) return typeError(key, "a string");
  std::string_view s;
  if (auto err = v.get_string().get(s)) return readError(err, key, "a string");
  out.assign(s);
  return core::ok();
}

Status readString(ondemand::value& v, std::string_view key, std::optional<std::string>& out) {
  simdjson::error_code e;
  json_type t = typeOf(v, e);
  if (e) return syntaxError(e);
  if (t == json_type::null) {
    out.reset();
    return core::ok();
  }
  out.emplace();
  return readString(v, key, *out);
}

Status readBool(ondemand::value& v, std::string_view key, bool& out) {
  simdjson::error_code e;
  json_type t = typeOf(v, e);
  if (e) return syntaxError(e);
  if (t == json_type::null) return core::ok();
  if (t != json_type::boolean) return typeError(key, "a boolean");
  if (auto err = v.get_bool().get(out)) return readError(err, key, "a boolean");
  return core::ok();
}

Status readInt(ondemand::value& v, std::string_view key, std::int64_t& out) {
  simdjson::error_code e;
  json_type t = typeOf(v, e);
  if (e) return syntaxError(e);
  if (t == json_type::null) return core::ok();
  if (t != json_type::number) return typeError(key, "an integer");
  if (auto err = v.get_int64().get(out)) return readError(err, key, "an integer");
  return core::ok();
}

/// Reads any JSON value into a free-form Value; numbers become doubles.
Status readAnyValue(ondemand::value& v, std::string_view key, core::json::Value& out) {
  simdjson::error_code e;
  json_type t = typeOf(v, e);
  if (e) return syntaxError(e);
  switch (t) {
    case json_type::null:
      out = nullptr;
      return core::ok();
    case json_type::boolean: {
      bool b = false;
      if (auto err = v.get_bool().get(b)) return syntaxError(err);
      out = b;
      return core::ok();
    }
    case json_type::number: {
      double d = 0;
      if (auto err = v.get_double().get(d)) return syntaxError(err);
      out = d;
      return core::ok();
    }
    case json_type::string: {
      std::string_view s;
      if (auto err = v.get_string().get(s)) return syntaxError(err);
      out = std::string(s);
      return core::ok();
    }
    case json_type::array: {
      ondemand::array array;
      if (auto err = v.get_array().get(array)) return syntaxError(err);
      core::json::Array items;
      for (auto element : array) {
        ondemand::value item;
        if (auto err = element.get(item)) return syntaxError(err);
        items.emplace_back();
        if (auto st = readAnyValue(item, key, items.back()); !st) return st;
      }
      out = std::move(items);
      return core::ok();
    }
    case json_type::object: {
      ondemand::object object;
      if (auto err = v.get_object().get(object)) return syntaxError(err);
      core::json::Object members;
      for (auto member : object) {
        ondemand::field field;
        if (auto err = std::move(member).get(field)) return syntaxError(err);
        std::string_view name;
        if (auto err = field.unescaped_key().get(name)) return syntaxError(err);
        core::json::Value& slot = members[std::string(name)];  // a repeated key keeps the last value
        if (auto st = readAnyValue(field.value(), key, slot); !st) return st;
      }
      out = std::move(members);
      return core::ok();
    }
  }
  return syntaxError(simdjson::TAPE_ERROR);
}

/// *any JSON* field: null leaves it absent.
Status readAny(ondemand::value& v, std::string_view key, std::optional<core::json::Value>& out) {
  core::json::Value value;
  if (auto st = readAnyValue(v, key, value); !st) return st;
  if (value.isNull()) {
    out.reset();
  } else {
    out = std::move(value);
  }
  return core::ok();
}

/// Calls onField(key, value) for every member of the object.
template <class F>
Status eachField(ondemand::object& object, F&& onField) {
  for (auto member : object) {
    ondemand::field field;
    if (auto err = std::move(member).get(field)) return syntaxError(err);
    std::string_view name;
    if (auto err = field.unescaped_key().get(name)) return syntaxError(err);
    if (auto st = onField(name, field.value()); !st) return st;
  }
  return core::ok();
}

template <class T>
Status readRecord(ondemand::object& object, T& out);

/// A nested record: null leaves it as it is, anything but an object is an error.
template <class T>
Status readObject(ondemand::value& v, std::string_view key, T& out) {
  simdjson::error_code e;
  json_type t = typeOf(v, e);
  if (e) return syntaxError(e);
  if (t == json_type::null) return core::ok();
  if (t != json_type::object) return typeError(key, "an object");
  ondemand::object object;
  if (auto err = v.get_object().get(object)) return readError(err, key, "an object");
  return readRecord(object, out);
}

/// A *may be null* record: null makes it absent.
template <class T>
Status readObject(ondemand::value& v, std::string_view key, std::optional<T>& out) {
  simdjson::error_code e;
  json_type t = typeOf(v, e);
  if (e) return syntaxError(e);
  if (t == json_type::null) {
    out.reset();
    return core::ok();
  }
  out.emplace();
  return readObject(v, key, *out);
}

Status readElement(ondemand::value& v, std::string_view key, std::string& out) { return readString(v, key, out); }
template <class T>
Status readElement(ondemand::value& v, std::string_view key, T& out) {
  return readObject(v, key, out);
}

/// A list: null makes it absent, [] empty.
template <class T>
Status readList(ondemand::value& v, std::string_view key, OptionalList<T>& out) {
  simdjson::error_code e;
  json_type t = typeOf(v, e);
  if (e) return syntaxError(e);
  if (t == json_type::null) {
    out.reset();
    return core::ok();
  }
  if (t != json_type::array) return typeError(key, "an array");
  ondemand::array array;
  if (auto err = v.get_array().get(array)) return readError(err, key, "an array");
  out.emplace();
  // Sizing the list first (a quick pass over the array's tokens) spares the
  // moves of regrowing it, which dominate large replies.
  std::size_t count = 0;
  if (auto err = array.count_elements().get(count)) return syntaxError(err);
  out->reserve(count);
  for (auto element : array) {
    ondemand::value item;
    if (auto err = element.get(item)) return syntaxError(err);
    out->emplace_back();
    if (auto st = readElement(item, key, out->back()); !st) return st;
  }
  return core::ok();
}

Status readCounts(ondemand::value& v, std::string_view key, std::map<std::string, std::int64_t>& out) {
  simdjson::error_code e;
  json_type t = typeOf(v, e);
  if (e) return syntaxError(e);
  if (t == json_type::null) return core::ok();
  if (t != json_type::object) return typeError(key, "an object");
  ondemand::object object;
  if (auto err = v.get_object().get(object)) return readError(err, key, "an object");
  return eachField(object, [&](std::string_view name, ondemand::value& item) {
    return readInt(item, name, out[std::string(name)]);
  });
}

// ---------------------------------------------------------------- records

template <>
Status readRecord(ondemand::object& object, Endpoints& out) {
  return eachField(object, [&](std::string_view k, ondemand::value& v) -> Status {
    if (k == "amfN2") return readString(v, k, out.AMFN2);
    if (k == "upfN3") return readString(v, k, out.UPFN3);
    return core::ok();
  });
}

template <>
Status readRecord(ondemand::object& object, Lifecycle& out) {
  return eachField(object, [&](std::string_view k, ondemand::value& v) -> Status {
    if (k == "label") return readString(v, k, out.Label);
    if (k == "detail") return readString(v, k, out.Detail);
    if (k == "tone") return readString(v, k, out.Tone);
    return core::ok();
  });
}

template <>
Status readRecord(ondemand::object& object, JobSummary& out) {
  return eachField(object, [&](std::string_view k, ondemand::value& v) -> Status {
    if (k == "status") return readString(v, k, out.Status);
    if (k == "stage") return readString(v, k, out.Stage);
    if (k == "message") return readString(v, k, out.Message);
    if (k == "error") return readString(v, k, out.Error);
    return core::ok();
  });
}

template <>
Status readRecord(ondemand::object& object, Deployment& out) {
  return eachField(object, [&](std::string_view k, ondemand::value& v) -> Status {
    if (k == "id") return readString(v, k, out.ID);
    if (k == "name") return readString(v, k, out.Name);
    if (k == "region") return readString(v, k, out.Region);
    if (k == "provider") return readString(v, k, out.Provider);
    if (k == "coreImplementation") return readString(v, k, out.CoreImplementation);
    if (k == "coreProfile") return readString(v, k, out.CoreProfile);
    if (k == "state") return readString(v, k, out.State);
    if (k == "serviceStatus") return readString(v, k, out.ServiceStatus);
    if (k == "createdAt") return readString(v, k, out.CreatedAt);
    if (k == "updatedAt") return readString(v, k, out.UpdatedAt);
    if (k == "radioSourceCidr") return readString(v, k, out.RadioSourceCIDR);
    if (k == "endpoints") return readObject(v, k, out.endpoints);
    if (k == "lifecycle") return readObject(v, k, out.lifecycle);
    if (k == "providerJob") return readObject(v, k, out.ProviderJob);
    if (k == "attachTestJob") return readObject(v, k, out.AttachTestJob);
    if (k == "attachVerified") return readBool(v, k, out.AttachVerified);
    if (k == "providerReceipt") return readAny(v, k, out.ProviderReceipt);
    if (k == "verification") return readAny(v, k, out.Verification);
    return core::ok();
  });
}

template <>
Status readRecord(ondemand::object& object, Event& out) {
  return eachField(object, [&](std::string_view k, ondemand::value& v) -> Status {
    if (k == "at") return readString(v, k, out.At);
    if (k == "source") return readString(v, k, out.Source);
    if (k == "stage") return readString(v, k, out.Stage);
    if (k == "message") return readString(v, k, out.Message);
    return core::ok();
  });
}

template <>
Status readRecord(ondemand::object& object, LogTail& out) {
  return eachField(object, [&](std::string_view k, ondemand::value& v) -> Status {
    if (k == "tail") return readString(v, k, out.Tail);
    return core::ok();
  });
}

template <>
Status readRecord(ondemand::object& object, DeploymentListResponse& out) {
  return eachField(object, [&](std::string_view k, ondemand::value& v) -> Status {
    if (k == "deployments") return readList(v, k, out.Deployments);
    if (k == "updatedAt") return readString(v, k, out.UpdatedAt);
    if (k == "counts") return readCounts(v, k, out.Counts);
    return core::ok();
  });
}

template <>
Status readRecord(ondemand::object& object, DeploymentDetailResponse& out) {
  return eachField(object, [&](std::string_view k, ondemand::value& v) -> Status {
    if (k == "deployment") return readObject(v, k, out.deployment);
    return core::ok();
  });
}

template <>
Status readRecord(ondemand::object& object, DeploymentActionResponse& out) {
  return eachField(object, [&](std::string_view k, ondemand::value& v) -> Status {
    if (k == "deployment") return readObject(v, k, out.deployment);
    if (k == "runtime") return readAny(v, k, out.Runtime);
    return core::ok();
  });
}

template <>
Status readRecord(ondemand::object& object, DeploymentDestroyResponse& out) {
  return eachField(object, [&](std::string_view k, ondemand::value& v) -> Status {
    if (k == "deploymentId") return readString(v, k, out.DeploymentID);
    if (k == "deletedAt") return readString(v, k, out.DeletedAt);
    return core::ok();
  });
}

template <>
Status readRecord(ondemand::object& object, DeploymentEventsResponse& out) {
  return eachField(object, [&](std::string_view k, ondemand::value& v) -> Status {
    if (k == "events") return readList(v, k, out.Events);
    return core::ok();
  });
}

template <>
Status readRecord(ondemand::object& object, DeploymentLogsResponse& out) {
  return eachField(object, [&](std::string_view k, ondemand::value& v) -> Status {
    if (k == "log") return readObject(v, k, out.Log);
    return core::ok();
  });
}

template <>
Status readRecord(ondemand::object& object, AuthIdentity& out) {
  return eachField(object, [&](std::string_view k, ondemand::value& v) -> Status {
    if (k == "ownerId") return readString(v, k, out.OwnerID);
    if (k == "actorId") return readString(v, k, out.ActorID);
    if (k == "email") return readString(v, k, out.Email);
    if (k == "authMethod") return readString(v, k, out.AuthMethod);
    if (k == "scopes") return readList(v, k, out.Scopes);
    return core::ok();
  });
}

template <>
Status readRecord(ondemand::object& object, DeviceLoginSession& out) {
  return eachField(object, [&](std::string_view k, ondemand::value& v) -> Status {
    if (k == "deviceCode") return readString(v, k, out.DeviceCode);
    if (k == "userCode") return readString(v, k, out.UserCode);
    if (k == "verificationUriComplete") return readString(v, k, out.VerificationURIComplete);
    if (k == "expiresAt") return readString(v, k, out.ExpiresAt);
    if (k == "intervalSeconds") return readInt(v, k, out.IntervalSeconds);
    return core::ok();
  });
}

template <>
Status readRecord(ondemand::object& object, DeviceLoginToken& out) {
  return eachField(object, [&](std::string_view k, ondemand::value& v) -> Status {
    if (k == "bearerToken") return readString(v, k, out.BearerToken);
    return core::ok();
  });
}

template <>
Status readRecord(ondemand::object& object, DeviceLoginPoll& out) {
  return eachField(object, [&](std::string_view k, ondemand::value& v) -> Status {
    if (k == "status") return readString(v, k, out.Status);
    if (k == "token") return readObject(v, k, out.Token);
    return core::ok();
  });
}

template <>
Status readRecord(ondemand::object& object, apiError& out) {
  return eachField(object, [&](std::string_view k, ondemand::value& v) -> Status {
    if (k == "code") return readString(v, k, out.Code);
    if (k == "message") return readString(v, k, out.Message);
    return core::ok();
  });
}

// ---------------------------------------------------------------- writers

void writeJob(core::json::Writer& w, const std::optional<JobSummary>& job) {
  if (job) {
    write(w, *job);
  } else {
    w.null();
  }
}

bool present(const std::optional<core::json::Value>& v) { return v && !v->isNull(); }

}  // namespace

namespace {

/// Decodes `length` bytes at `data`, which are followed by readable memory up
/// to `capacity` bytes in all (the reader looks a little past the end).
template <class T>
Status decodePadded(const char* data, std::size_t length, std::size_t capacity, T& out) {
  ondemand::parser parser;
  ondemand::document doc;
  if (auto err = parser.iterate(data, length, capacity).get(doc)) return syntaxError(err);
  simdjson::error_code err{};
  json_type t = typeOf(doc, err);
  if (err) return syntaxError(err);
  if (t == json_type::null) return core::ok();
  if (t != json_type::object) return typeError("", "an object");
  ondemand::object object;
  if ((err = doc.get_object().get(object))) return syntaxError(err);
  return readRecord(object, out);
}

}  // namespace

template <class T>
Status decode(std::string_view body, T& out) {
  std::string_view text = firstValue(body);
  if (text.empty()) return syntaxError(simdjson::EMPTY);
  simdjson::padded_string padded(text);
  return decodePadded(padded.data(), padded.size(), padded.size() + simdjson::SIMDJSON_PADDING, out);
}

template <class T>
Status decodeReply(std::string& body, T& out) {
  std::string_view text = firstValue(body);
  if (text.empty()) return syntaxError(simdjson::EMPTY);
  // Read the reply where it lies instead of copying it: a list of thousands
  // of deployments is megabytes. The padding goes into the string's spare
  // capacity, which the transport usually reserved already.
  const std::size_t offset = static_cast<std::size_t>(text.data() - body.data());
  const std::size_t length = text.size();
  body.reserve(offset + length + simdjson::SIMDJSON_PADDING);
  return decodePadded(body.data() + offset, length, body.capacity() - offset, out);
}

template Status decode(std::string_view, DeploymentListResponse&);
template Status decode(std::string_view, DeploymentDetailResponse&);
template Status decode(std::string_view, DeploymentActionResponse&);
template Status decode(std::string_view, DeploymentDestroyResponse&);
template Status decode(std::string_view, DeploymentEventsResponse&);
template Status decode(std::string_view, DeploymentLogsResponse&);
template Status decode(std::string_view, AuthIdentity&);
template Status decode(std::string_view, DeviceLoginSession&);
template Status decode(std::string_view, DeviceLoginPoll&);
template Status decode(std::string_view, apiError&);
template Status decode(std::string_view, Deployment&);
template Status decodeReply(std::string&, DeploymentListResponse&);
template Status decodeReply(std::string&, DeploymentDetailResponse&);
template Status decodeReply(std::string&, DeploymentActionResponse&);
template Status decodeReply(std::string&, DeploymentDestroyResponse&);
template Status decodeReply(std::string&, DeploymentEventsResponse&);
template Status decodeReply(std::string&, DeploymentLogsResponse&);
template Status decodeReply(std::string&, AuthIdentity&);
template Status decodeReply(std::string&, DeviceLoginSession&);
template Status decodeReply(std::string&, DeviceLoginPoll&);
template Status decodeReply(std::string&, apiError&);
template Status decodeReply(std::string&, Deployment&);

void write(core::json::Writer& w, const Endpoints& v) {
  w.beginObject();
  w.key("amfN2");
  w.string(v.AMFN2);
  w.key("upfN3");
  w.string(v.UPFN3);
  w.endObject();
}

void write(core::json::Writer& w, const Lifecycle& v) {
  w.beginObject();
  w.key("label");
  w.string(v.Label);
  w.key("detail");
  w.string(v.Detail);
  w.key("tone");
  w.string(v.Tone);
  w.endObject();
}

void write(core::json::Writer& w, const JobSummary& v) {
  w.beginObject();
  w.key("status");
  w.string(v.Status);
  w.key("stage");
  w.string(v.Stage);
  w.key("message");
  w.string(v.Message);
  if (!v.Error.empty()) {
    w.key("error");
    w.string(v.Error);
  }
  w.endObject();
}

void write(core::json::Writer& w, const Deployment& v) {
  w.beginObject();
  w.key("id");
  w.string(v.ID);
  w.key("name");
  w.string(v.Name);
  w.key("region");
  w.string(v.Region);
  w.key("provider");
  w.string(v.Provider);
  w.key("coreImplementation");
  w.string(v.CoreImplementation);
  w.key("coreProfile");
  w.string(v.CoreProfile);
  w.key("state");
  w.string(v.State);
  w.key("serviceStatus");
  w.string(v.ServiceStatus);
  w.key("createdAt");
  w.string(v.CreatedAt);
  w.key("updatedAt");
  w.string(v.UpdatedAt);
  w.key("radioSourceCidr");
  w.string(v.RadioSourceCIDR);
  w.key("endpoints");
  write(w, v.endpoints);
  w.key("lifecycle");
  write(w, v.lifecycle);
  w.key("providerJob");
  writeJob(w, v.ProviderJob);
  w.key("attachTestJob");
  writeJob(w, v.AttachTestJob);
  w.key("attachVerified");
  w.boolean(v.AttachVerified);
  if (present(v.ProviderReceipt)) {
    w.key("providerReceipt");
    w.value(*v.ProviderReceipt);
  }
  if (present(v.Verification)) {
    w.key("verification");
    w.value(*v.Verification);
  }
  w.endObject();
}

void write(core::json::Writer& w, const Event& v) {
  w.beginObject();
  w.key("at");
  w.string(v.At);
  w.key("source");
  w.string(v.Source);
  w.key("stage");
  w.string(v.Stage);
  w.key("message");
  w.string(v.Message);
  w.endObject();
}

void write(core::json::Writer& w, const LogTail& v) {
  w.beginObject();
  w.key("tail");
  w.string(v.Tail);
  w.endObject();
}

void write(core::json::Writer& w, const DeploymentListResponse& v) {
  w.beginObject();
  w.key("deployments");
  if (v.Deployments) {
    w.beginArray();
    for (const Deployment& d : *v.Deployments) write(w, d);
    w.endArray();
  } else {
    w.null();
  }
  if (!v.UpdatedAt.empty()) {
    w.key("updatedAt");
    w.string(v.UpdatedAt);
  }
  if (!v.Counts.empty()) {
    w.key("counts");
    w.beginObject();
    for (const auto& [name, count] : v.Counts) {
      w.key(name);
      w.integer(count);
    }
    w.endObject();
  }
  w.endObject();
}

void write(core::json::Writer& w, const DeploymentDetailResponse& v) {
  w.beginObject();
  w.key("deployment");
  write(w, v.deployment);
  w.endObject();
}

void write(core::json::Writer& w, const DeploymentActionResponse& v) {
  w.beginObject();
  w.key("deployment");
  write(w, v.deployment);
  if (present(v.Runtime)) {
    w.key("runtime");
    w.value(*v.Runtime);
  }
  w.endObject();
}

void write(core::json::Writer& w, const DeploymentDestroyResponse& v) {
  w.beginObject();
  w.key("deploymentId");
  w.string(v.DeploymentID);
  w.key("deletedAt");
  w.string(v.DeletedAt);
  w.endObject();
}

void write(core::json::Writer& w, const DeploymentEventsResponse& v) {
  w.beginObject();
  w.key("events");
  if (v.Events) {
    w.beginArray();
    for (const Event& e : *v.Events) write(w, e);
    w.endArray();
  } else {
    w.null();
  }
  w.endObject();
}

void write(core::json::Writer& w, const DeploymentLogsResponse& v) {
  w.beginObject();
  w.key("log");
  write(w, v.Log);
  w.endObject();
}

void write(core::json::Writer& w, const AuthIdentity& v) {
  w.beginObject();
  w.key("ownerId");
  w.string(v.OwnerID);
  w.key("actorId");
  w.string(v.ActorID);
  w.key("email");
  if (v.Email) {
    w.string(*v.Email);
  } else {
    w.null();
  }
  w.key("authMethod");
  w.string(v.AuthMethod);
  w.key("scopes");
  if (v.Scopes) {
    w.beginArray();
    for (const std::string& s : *v.Scopes) w.string(s);
    w.endArray();
  } else {
    w.null();
  }
  w.endObject();
}

void write(core::json::Writer& w, const DeviceLoginSession& v) {
  w.beginObject();
  w.key("deviceCode");
  w.string(v.DeviceCode);
  w.key("userCode");
  w.string(v.UserCode);
  w.key("verificationUriComplete");
  w.string(v.VerificationURIComplete);
  w.key("expiresAt");
  w.string(v.ExpiresAt);
  w.key("intervalSeconds");
  w.integer(v.IntervalSeconds);
  w.endObject();
}

void write(core::json::Writer& w, const DeviceLoginPoll& v) {
  w.beginObject();
  w.key("status");
  w.string(v.Status);
  w.key("token");
  w.beginObject();
  w.key("bearerToken");
  w.string(v.Token.BearerToken);
  w.endObject();
  w.endObject();
}

void write(core::json::Writer& w, const CreateDeploymentRequest& v) {
  w.beginObject();
  w.key("name");
  w.string(v.Name);
  w.key("managedAws");
  w.boolean(v.ManagedAWS);
  w.key("radioSourceCidr");
  w.string(v.RadioSourceCIDR);
  w.key("coreImplementation");
  w.string(v.CoreImplementation);
  w.key("coreProfile");
  w.string(v.CoreProfile);
  w.endObject();
}

void write(core::json::Writer& w, const apiError& v) {
  w.beginObject();
  w.key("code");
  w.string(v.Code);
  w.key("message");
  w.string(v.Message);
  w.endObject();
}

}  // namespace api
