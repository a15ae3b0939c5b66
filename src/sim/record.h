#pragma once
/// A deployment record as the simulator serves it: an ordered list of JSON
/// keys, each holding the raw JSON text of its value. Keeping raw text lets
/// the control endpoint store a record exactly as a test wrote it (odd types,
/// long integers and unknown keys included) while the lifecycle code reads and
/// writes the few keys it drives.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace sim {

/// A provisioning or attach-test job as it appears in a record.
struct Job {
  std::string status;
  std::string stage;
  std::string message;
  std::string error;  // written only when not empty
};

class Record {
 public:
  /// The raw JSON text of `key`, or nullptr when the record lacks it.
  const std::string* raw(std::string_view key) const;
  /// Sets `key` to the raw JSON text `json`, keeping its place when present.
  void setRaw(std::string_view key, std::string json);
  void setText(std::string_view key, std::string_view text);
  void setBool(std::string_view key, bool value);
  void setJob(std::string_view key, const std::optional<Job>& job);
  bool has(std::string_view key) const { return raw(key) != nullptr; }

  /// The value of `key` when it is a JSON string, else empty.
  std::string text(std::string_view key) const;
  /// True only when `key` holds the JSON literal true.
  bool flag(std::string_view key) const;
  /// The job held by `key` when it is a JSON object, else none.
  std::optional<Job> job(std::string_view key) const;
  /// A text field of the object held by `key` (e.g. lifecycle.label).
  std::string member(std::string_view key, std::string_view field) const;

  /// Writes the record as one JSON object, keys in their stored order.
  void appendJson(std::string& out) const;

  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

/// Parses a JSON object and returns its members as (key, raw JSON text) in
/// document order. Fails when the text is not one JSON object.
core::Result<std::vector<std::pair<std::string, std::string>>> parseObjectMembers(std::string_view text);

/// The JSON string literal of `text`.
std::string quoted(std::string_view text);

/// "2026-07-16T22:34:32.123Z" for a point in time (UTC, milliseconds).
std::string formatTimestamp(std::chrono::system_clock::time_point at);

}  // namespace sim
