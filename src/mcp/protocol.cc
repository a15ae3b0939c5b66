/*
 * Turns one input line into a typed JSON-RPC message and builds output lines. decodeMessage checks
 * in a fixed order: UTF-8, value count, parse, object shape, id, version, then method or
 * result/error. Each rejection is answered with the most specific id known at that point. An id
 * keeps its original JSON spelling from idSpelling. The *Line builders paste id.json and any given
 * JSON text in verbatim, quoting only method names and messages.
 */
#include "mcp/protocol.h"

#include <utility>

#include "core/json_reader.h"
#include "core/utf8.h"

namespace mcp {

namespace {

using core::json::Object;
using core::json::Value;

/// The JSON text of the top-level "id" member as it was written, when it is
/// a string or a number: an id goes back exactly as it came (a number's
/// spelling, a string's escapes, an escaped lone surrogate included), which
/// the parsed value cannot tell.
std::optional<std::string> idSpelling(std::string_view line) {
  // Walks only the top level and skips other values whole, so an "id" inside params is never
  // taken.
  core::json::Reader r(line, core::json::Rest::whiteSpace);
  auto first = r.next();
  if (!first || *first != core::json::Token::beginObject) return std::nullopt;
  std::optional<std::string> spelling;
  for (;;) {
    auto t = r.next();
    if (!t || *t != core::json::Token::key) return spelling;
    const bool isId = r.text() == "id";
    // The offset is taken before the value is read, so the span below starts right after the key
    // and includes the colon.
    const std::size_t from = r.offset();
    auto value = r.next();
    if (!value) return std::nullopt;
    if (isId && (*value == core::json::Token::number || *value == core::json::Token::string)) {
      // Between the key and the end of the value: the colon and white space
      // before, white space after.
      std::string_view text = line.substr(from, r.offset() - from);
      while (!text.empty() && (text.front() == ':' || text.front() == ' ' || text.front() == '\t' ||
                               text.front() == '\n' || text.front() == '\r')) {
        text.remove_prefix(1);
      }
      while (!text.empty() && (text.back() == ',' || text.back() == ' ' || text.back() == '\t' ||
                               text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
      }
      spelling = std::string(text);  // a repeated key keeps the last, as the parse does
    } else {
      // A later id of another type overrides an earlier spelling.
      if (isId) spelling.reset();
      if (!r.skip(*value)) return std::nullopt;
    }
  }
}

/// True when `line` holds more than kMaxValues values (as far as it is JSON:
/// the parse says what else is wrong).
bool tooManyValues(std::string_view line) {
  // Counts every token except keys and closing brackets, so each value counts once: {"a":[1,2]}
  // counts the object, the array, 1 and 2, making 4. A token error returns false and leaves the
  // report to the parse.
  core::json::Reader r(line, core::json::Rest::whiteSpace);
  std::size_t values = 0;
  for (;;) {
    auto t = r.next();
    if (!t || *t == core::json::Token::end) return false;
    if (*t != core::json::Token::key && *t != core::json::Token::endObject && *t != core::json::Token::endArray &&
        ++values > kMaxValues) {
      return true;
    }
  }
}

/// True when `text` is all valid UTF-8.
bool validUTF8(std::string_view text) {
  // ASCII bytes step by one. Any other lead byte must start a sequence that utf8SequenceLength
  // accepts, or the line is rejected.
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = core::utf8SequenceLength(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

bool isMessageObject(const Object& o) {
  const std::string* version = stringMember(o, "jsonrpc");
  return version != nullptr && *version == "2.0";
}

// Missing or null params count as an empty object; any other non-object sets wellFormed to false.
Object paramsOf(const Object& o, bool& wellFormed) {
  const Value* params = member(o, "params");
  wellFormed = true;
  if (params == nullptr || params->isNull()) return {};
  if (const auto* object = std::get_if<Object>(&params->data)) return *object;
  wellFormed = false;
  return {};
}

}  // namespace

// Both the key text and the JSON written back are the literal null, used whenever no usable id is
// known.
RequestId nullId() { return RequestId{"null", "null"}; }

// Both fields start as compact JSON; decodeMessage then swaps in the spelling as written.
std::optional<RequestId> idOf(const Value& value) {
  if (std::holds_alternative<std::string>(value.data) || std::holds_alternative<double>(value.data)) {
    std::string text = compact(value);
    return RequestId{text, text};
  }
  return std::nullopt;
}

Message decodeMessage(std::string_view line) {
  // A trailing carriage return is dropped so that CRLF input parses.
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (!validUTF8(line)) return Invalid{nullId(), codes::kParseError, "Parse error: the line is not valid UTF-8"};
  // Runs before the parse, so such a line is turned away without building its values.
  if (tooManyValues(line)) {
    return Invalid{nullId(), codes::kInvalidRequest,
                   "Invalid Request: more than " + std::to_string(kMaxValues) + " JSON values in one message"};
  }
  auto parsed = core::json::parse(line);
  if (!parsed) return Invalid{nullId(), codes::kParseError, "Parse error: " + parsed.error().message};
  const auto* object = std::get_if<Object>(&parsed->data);
  if (object == nullptr) return Invalid{nullId(), codes::kInvalidRequest, "Invalid Request: not a JSON-RPC 2.0 message"};

  // The id to answer with, when the message has a usable one.
  std::optional<RequestId> id;
  const Value* idValue = member(*object, "id");
  if (idValue != nullptr) {
    id = idOf(*idValue);
    if (id) {
      if (auto spelling = idSpelling(line)) id->json = std::move(*spelling);
      // The length test applies to the spelling that would be written back. A too-long id is
      // answered with a null id, so it is never echoed.
      if (id->json.size() > kMaxIdBytes) {
        return Invalid{nullId(), codes::kInvalidRequest,
                       "Invalid Request: id longer than " + std::to_string(kMaxIdBytes) + " bytes"};
      }
    }
  }
  auto invalid = [&](std::string message) {
    return Invalid{id.value_or(nullId()), codes::kInvalidRequest, "Invalid Request: " + std::move(message)};
  };

  if (!isMessageObject(*object)) return invalid("not a JSON-RPC 2.0 message");
  if (idValue != nullptr && !id) return invalid("id must be a string or a number");

  const Value* method = member(*object, "method");
  if (method != nullptr) {
    const auto* name = std::get_if<std::string>(&method->data);
    if (name == nullptr) return invalid("method must be a string");
    bool wellFormed = true;
    Object params = paramsOf(*object, wellFormed);
    if (!wellFormed) {
      // A notification with bad params has no id to answer, so it goes on with empty params
      // instead of an error.
      if (!id) return Notification{*name, {}};  // nobody to tell
      return Invalid{*id, codes::kInvalidParams, "Invalid params: params must be an object"};
    }
    if (!id) return Notification{*name, std::move(params)};
    return Request{*id, *name, std::move(params)};
  }

  const Value* result = member(*object, "result");
  const Value* error = member(*object, "error");
  // A response needs an id and exactly one of result and error; both or neither falls through to
  // Invalid.
  if (id && (result != nullptr) != (error != nullptr)) {
    Response response{*id, std::nullopt, std::nullopt};
    if (result != nullptr) response.result = *result;
    if (error != nullptr) response.error = *error;
    return response;
  }
  return invalid("not a request, notification or response");
}

// Answered with a null id, since the overlong line is never kept or parsed.
Invalid lineTooLong() {
  return Invalid{nullId(), codes::kInvalidRequest, "Invalid Request: line longer than 4 MiB"};
}

std::string compact(const Value& value) {
  std::string out;
  {
    // The writer sits in its own block, so finish runs and the writer is gone before out is
    // returned.
    core::json::Writer w(out, core::json::Style::compact);
    w.value(value);
    w.finish();
  }
  return out;
}

// resultJson must already be JSON text: it is inserted unchecked and unescaped.
std::string resultLine(const RequestId& id, std::string_view resultJson) {
  std::string line = R"({"jsonrpc":"2.0","id":)";
  line += id.json;
  line += R"(,"result":)";
  line += resultJson;
  line += '}';
  return line;
}

std::string errorLine(const RequestId& id, int code, std::string_view message,
                      std::optional<std::string_view> dataJson) {
  std::string line = R"({"jsonrpc":"2.0","id":)";
  line += id.json;
  line += R"(,"error":{"code":)";
  line += std::to_string(code);
  line += R"(,"message":)";
  core::json::appendQuoted(line, message);
  if (dataJson) {
    line += R"(,"data":)";
    line += *dataJson;
  }
  line += "}}";
  return line;
}

std::string notificationLine(std::string_view method, std::string_view paramsJson) {
  std::string line = R"({"jsonrpc":"2.0","method":)";
  core::json::appendQuoted(line, method);
  line += R"(,"params":)";
  line += paramsJson;
  line += '}';
  return line;
}

std::string requestLine(const RequestId& id, std::string_view method, std::string_view paramsJson) {
  std::string line = R"({"jsonrpc":"2.0","id":)";
  line += id.json;
  line += R"(,"method":)";
  core::json::appendQuoted(line, method);
  line += R"(,"params":)";
  line += paramsJson;
  line += '}';
  return line;
}

// Returns null rather than throwing when the key is absent; the key is copied into a std::string
// for each lookup.
const Value* member(const Object& object, std::string_view key) {
  auto found = object.find(std::string(key));
  return found == object.end() ? nullptr : &found->second;
}

const Object* objectMember(const Object& object, std::string_view key) {
  const Value* v = member(object, key);
  return v == nullptr ? nullptr : std::get_if<Object>(&v->data);
}

const std::string* stringMember(const Object& object, std::string_view key) {
  const Value* v = member(object, key);
  return v == nullptr ? nullptr : std::get_if<std::string>(&v->data);
}

}  // namespace mcp
