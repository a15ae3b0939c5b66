/*
 * Checks tool arguments against a small JSON Schema subset and reads typed values back out of
 * them. validateArguments wraps the argument object in a Value and passes it to check. check tests
 * enum first, then branches on the schema's type; objects go through checkObject, which checks
 * required names and then each given member against its property schema by calling check again.
 * The first failure stops the walk and becomes the error, and field paths grow as "a.b" for
 * members and "a[0]" for array items. The *Argument readers fall back to their default when a key
 * is missing or holds another type.
 */
#include "mcp/arguments.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/text.h"
#include "mcp/protocol.h"

namespace mcp {

namespace {

using core::json::Array;
using core::json::Object;
using core::json::Value;

// Fields whose value must hold more than white space.
constexpr std::string_view kNotBlank[] = {"name", "id"};

// Counts UTF-8 code points by counting every byte that is not a continuation byte (10xxxxxx). "é"
// is two bytes but counts once, so minLength and maxLength are measured in characters, not bytes.
std::size_t codePoints(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// True only for a finite number with no fraction whose magnitude is below the bound shown. A
// string "3" or the number 3.5 is not an integer, and a length bound that fails this test is
// ignored.
bool isInteger(const Value& v) {
  const auto* d = std::get_if<double>(&v.data);
  return d != nullptr && std::isfinite(*d) && std::floor(*d) == *d && std::fabs(*d) < 9.007199254740992e15;
}

// Names the value's kind for messages by its variant index, so the cases must follow the order of
// Value's alternatives; any index past 4 reads as an object.
std::string typeName(const Value& v) {
  switch (v.data.index()) {
    case 0: return "null";
    case 1: return "a boolean";
    case 2: return "a number";
    case 3: return "a string";
    case 4: return "an array";
    default: return "an object";
  }
}

// Lists enum options for a message: strings bare, other values as compact JSON, so ["a", 1, null]
// reads a, 1, null.
std::string enumText(const Array& values) {
  std::string out;
  for (const Value& v : values) {
    if (!out.empty()) out += ", ";
    if (const auto* s = std::get_if<std::string>(&v.data)) {
      out += *s;
    } else {
      out += compact(v);
    }
  }
  return out;
}

std::string number(double d) { return core::json::formatNumber(d); }

core::Status check(const Value& schema, const Value& value, const std::string& field);

// Every required name is checked before any member, so a missing one is reported first; required
// entries that are not strings are skipped. Only additionalProperties false closes the object:
// true, a schema or no entry lets unknown members through unchecked. The first bad member ends the
// check. Paths are built here: field "" with key "name" gives "name", and field "a" with key "b"
// gives "a.b".
core::Status checkObject(const Object& schema, const Object& value, const std::string& field) {
  const Object* properties = objectMember(schema, "properties");
  if (const Value* required = member(schema, "required")) {
    if (const auto* names = std::get_if<Array>(&required->data)) {
      for (const Value& name : *names) {
        const auto* text = std::get_if<std::string>(&name.data);
        if (text != nullptr && !value.contains(*text)) {
          return core::fail((field.empty() ? "" : field + ".") + *text + " is required");
        }
      }
    }
  }
  const Value* additional = member(schema, "additionalProperties");
  const bool closed = additional != nullptr && *additional == Value(false);
  for (const auto& [key, item] : value) {
    const std::string name = field.empty() ? key : field + "." + key;
    const Value* property = properties == nullptr ? nullptr : member(*properties, key);
    if (property == nullptr) {
      if (closed) return core::fail("unknown argument: " + name);
      continue;
    }
    ZQV_TRY(check(*property, item, name));
  }
  return core::ok();
}

// A schema that is not an object accepts anything. The label "arguments" is used only for the
// top-level value, whose field is empty.
core::Status check(const Value& schemaValue, const Value& value, const std::string& field) {
  const auto* schema = std::get_if<Object>(&schemaValue.data);
  if (schema == nullptr) return core::ok();
  const std::string label = field.empty() ? "arguments" : field;

  // enum is checked before type and against whole values, so a value outside the list fails even
  // when the schema has no type.
  if (const Value* values = member(*schema, "enum")) {
    const auto* options = std::get_if<Array>(&values->data);
    if (options != nullptr && std::find(options->begin(), options->end(), value) == options->end()) {
      return core::fail(label + " must be one of " + enumText(*options));
    }
  }

  const std::string* type = stringMember(*schema, "type");
  // A schema without a type, or with a type not handled below, accepts any value that got past the
  // enum.
  if (type == nullptr) return core::ok();
  if (*type == "object") {
    const auto* object = std::get_if<Object>(&value.data);
    if (object == nullptr) return core::fail(label + " must be an object, not " + typeName(value));
    return checkObject(*schema, *object, field);
  }
  if (*type == "string") {
    const auto* text = std::get_if<std::string>(&value.data);
    if (text == nullptr) return core::fail(label + " must be a string, not " + typeName(value));
    const std::size_t length = codePoints(*text);
    // A minLength of 1 gets its own wording, "name must not be empty", instead of "at least 1
    // characters long". A bound that is not an integer is skipped.
    if (const Value* min = member(*schema, "minLength"); min != nullptr && isInteger(*min)) {
      const auto least = static_cast<std::size_t>(std::get<double>(min->data));
      if (length < least) {
        return core::fail(least == 1 ? label + " must not be empty"
                                     : label + " must be at least " + number(static_cast<double>(least)) +
                                           " characters long");
      }
    }
    if (const Value* max = member(*schema, "maxLength"); max != nullptr && isInteger(*max)) {
      if (length > static_cast<std::size_t>(std::get<double>(max->data))) {
        return core::fail(label + " must be at most " + number(std::get<double>(max->data)) + " characters long");
      }
    }
    // Takes the last path segment. For "deploy.name", rfind finds the dot and leaf is "name"; with
    // no dot, rfind gives npos and npos + 1 wraps to 0, so the whole field is used. Strings under
    // the names in kNotBlank must hold something besides white space.
    const std::string_view leaf = std::string_view(field).substr(field.rfind('.') + 1);
    for (std::string_view name : kNotBlank) {
      if (leaf == name && core::isBlank(*text)) return core::fail(label + " must not be blank");
    }
    return core::ok();
  }
  // Both kinds need a number. integer adds the whole-number test before the bounds, so 2.5 against
  // type integer fails there even when it lies within minimum and maximum.
  if (*type == "integer" || *type == "number") {
    if (!std::holds_alternative<double>(value.data)) return core::fail(label + " must be " + (*type == "integer" ? "an integer" : "a number") + ", not " + typeName(value));
    if (*type == "integer" && !isInteger(value)) return core::fail(label + " must be an integer");
    const double d = std::get<double>(value.data);
    if (const Value* min = member(*schema, "minimum"); min != nullptr && std::holds_alternative<double>(min->data)) {
      if (d < std::get<double>(min->data)) return core::fail(label + " must be at least " + number(std::get<double>(min->data)));
    }
    if (const Value* max = member(*schema, "maximum"); max != nullptr && std::holds_alternative<double>(max->data)) {
      if (d > std::get<double>(max->data)) return core::fail(label + " must be at most " + number(std::get<double>(max->data)));
    }
    return core::ok();
  }
  if (*type == "boolean") {
    if (!std::holds_alternative<bool>(value.data)) return core::fail(label + " must be true or false, not " + typeName(value));
    return core::ok();
  }
  if (*type == "array") {
    const auto* items = std::get_if<Array>(&value.data);
    if (items == nullptr) return core::fail(label + " must be an array, not " + typeName(value));
    // Each item is checked under its indexed label, e.g. "tags[2]". Without an items schema, only
    // the array kind and uniqueness are checked.
    const Value* itemSchema = member(*schema, "items");
    for (std::size_t i = 0; i < items->size(); ++i) {
      if (itemSchema != nullptr) ZQV_TRY(check(*itemSchema, (*items)[i], label + "[" + std::to_string(i) + "]"));
    }
    // Two items count as the same when their compact JSON text matches.
    if (const Value* unique = member(*schema, "uniqueItems"); unique != nullptr && *unique == Value(true)) {
      std::set<std::string> seen;
      for (const Value& item : *items) {
        if (!seen.insert(compact(item)).second) return core::fail(label + " must not name an item twice");
      }
    }
    return core::ok();
  }
  return core::ok();
}

}  // namespace

// The arguments are checked as one object value with an empty field, so top-level errors read
// "name is required" with no prefix.
core::Status validateArguments(const Value& schema, const Object& arguments) {
  return check(schema, Value(arguments), "");
}

std::string textArgument(const Object& arguments, std::string_view key, std::string_view fallback) {
  const std::string* text = stringMember(arguments, key);
  return text != nullptr ? *text : std::string(fallback);
}

// A value of another type gives the fallback, just as a missing key does.
bool booleanArgument(const Object& arguments, std::string_view key, bool fallback) {
  const Value* v = member(arguments, key);
  const bool* b = v == nullptr ? nullptr : std::get_if<bool>(&v->data);
  return b != nullptr ? *b : fallback;
}

std::int64_t integerArgument(const Object& arguments, std::string_view key, std::int64_t fallback) {
  const Value* v = member(arguments, key);
  const double* d = v == nullptr ? nullptr : std::get_if<double>(&v->data);
  // The double is cast to int64, which drops any fraction; a schema of type integer rejects
  // fractions during validation.
  return d != nullptr ? static_cast<std::int64_t>(*d) : fallback;
}

// Non-string items are skipped rather than failing, and a missing or non-array value gives an
// empty list.
std::vector<std::string> textListArgument(const Object& arguments, std::string_view key) {
  std::vector<std::string> out;
  const Value* v = member(arguments, key);
  const auto* items = v == nullptr ? nullptr : std::get_if<Array>(&v->data);
  if (items == nullptr) return out;
  for (const Value& item : *items) {
    if (const auto* s = std::get_if<std::string>(&item.data)) out.push_back(*s);
  }
  return out;
}

}  // namespace mcp
