// Fuzzes the JSON reader against simdjson's DOM parser, on inputs that are
// valid UTF-8 (simdjson refuses any other input whole, where our reader
// reads bad bytes as U+FFFD).
//
// Invariant: both accept or both refuse the text as one JSON document, and
// what both accept reads as the same value. Where the two differ by design,
// the input is left out: an escaped UTF-16 surrogate without its other half
// (U+FFFD for us, an error for simdjson), an integer beyond 64 bits (a double
// for us, an error for simdjson's DOM) and nesting between our limit of 1000
// levels and simdjson's of 1024.
#include <simdjson.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "core/json.h"

namespace {

using core::json::Value;

Value fromSimdjson(simdjson::dom::element e) {
  switch (e.type()) {
    case simdjson::dom::element_type::NULL_VALUE: return Value();
    case simdjson::dom::element_type::BOOL: return Value(bool(e.get_bool().value()));
    case simdjson::dom::element_type::INT64: return Value(static_cast<double>(e.get_int64().value()));
    case simdjson::dom::element_type::UINT64: return Value(static_cast<double>(e.get_uint64().value()));
    case simdjson::dom::element_type::DOUBLE: return Value(e.get_double().value());
    case simdjson::dom::element_type::STRING: return Value(std::string(e.get_string().value()));
    case simdjson::dom::element_type::ARRAY: {
      core::json::Array items;
      simdjson::dom::array array = e.get_array().value();
      for (simdjson::dom::element item : array) items.push_back(fromSimdjson(item));
      return Value(std::move(items));
    }
    case simdjson::dom::element_type::OBJECT: {
      core::json::Object members;
      simdjson::dom::object object = e.get_object().value();
      for (auto field : object) members[std::string(field.key)] = fromSimdjson(field.value);
      return Value(std::move(members));
    }
  }
  return Value();
}

/// Whether the text holds a case that the two readers treat differently by
/// design (see above), as our reader sees it.
bool differsByDesign(std::string_view text) {
  core::json::Reader r(text, core::json::Rest::whiteSpace);
  for (;;) {
    auto t = r.next();
    if (!t) return t.error().message.starts_with("nesting deeper");
    if (*t == core::json::Token::end) return false;
    if (*t == core::json::Token::number && r.text().find_first_of(".eE") == std::string_view::npos &&
        !r.integer()) {
      std::uint64_t unsignedValue = 0;
      auto [end, ec] = std::from_chars(r.text().data(), r.text().data() + r.text().size(), unsignedValue);
      if (ec != std::errc() || end != r.text().data() + r.text().size()) return true;
    }
    if ((*t == core::json::Token::string || *t == core::json::Token::key) &&
        r.text().find("\xEF\xBF\xBD") != std::string_view::npos) {
      return true;  // possibly a surrogate escape read as U+FFFD
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!simdjson::validate_utf8(text.data(), text.size())) return 0;

  simdjson::dom::parser parser;
  simdjson::padded_string padded(text);
  simdjson::dom::element root;
  const simdjson::error_code theirs = parser.parse(padded).get(root);
  const auto ours = core::json::parse(text);

  if (theirs == simdjson::DEPTH_ERROR || differsByDesign(text)) return 0;
  fuzz::check(ours.has_value() == (theirs == simdjson::SUCCESS), "both readers give the same verdict",
              ours ? std::string("simdjson: ") + simdjson::error_message(theirs) : ours.error().message);
  if (ours) fuzz::check(*ours == fromSimdjson(root), "both readers read the same value", core::json::encode(*ours));
  return 0;
}
