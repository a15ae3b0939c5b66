/*
 * Validates the JSON body of a create request into a CreateRequest, or into a 400 Reply about the
 * first field that fails. Fields are checked in a fixed order: name, coreImplementation,
 * managedAws, coreProfile, radioSourceCidr. A body with several problems therefore reports the
 * earliest. The name check decodes UTF-8 and counts code points. The CIDR check treats the address
 * as dotted IPv4 or as IPv6 hex groups with at most one "::", and bounds the prefix length by the
 * address family.
 */
#include "sim/create_request.h"

#include <optional>
#include <vector>

#include "core/json.h"
#include "core/text.h"
#include "core/utf8.h"

namespace sim {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

/// A decimal number of at most `maxDigits` digits and at most `max`, with no
/// leading zero (that some readers take for octal).
bool isDecimal(std::string_view text, std::size_t maxDigits, unsigned max) {
  // Checking the length before the loop keeps value small (at most three digits here). "0" alone
  // passes, while "07" and "" fail.
  if (text.empty() || text.size() > maxDigits || (text.size() > 1 && text[0] == '0')) return false;
  unsigned value = 0;
  for (char c : text) {
    if (!isDigit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= max;
}

// Empty parts are kept: "a..b" gives three parts with an empty middle one, and "" gives one empty
// part, which the callers refuse.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool isIPv4(std::string_view text) {
  auto parts = split(text, '.');
  if (parts.size() != 4) return false;
  for (std::string_view part : parts) {
    if (!isDecimal(part, 3, 255)) return false;
  }
  return true;
}

/// The number of 16-bit groups that `text` (groups separated by ':', the
/// last one possibly a dotted IPv4 address) stands for, or none.
std::optional<std::size_t> ipv6Groups(std::string_view text, bool last) {
  // An empty side of "::" stands for zero groups, as in "::1" or "fe80::".
  if (text.empty()) return 0;
  auto groups = split(text, ':');
  std::size_t count = 0;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    std::string_view g = groups[i];
    if (last && i + 1 == groups.size() && g.find('.') != std::string_view::npos) {
      if (!isIPv4(g)) return std::nullopt;
      count += 2;
      continue;
    }
    // Refuses empty groups, which come from a stray, leading or trailing single colon, and groups
    // longer than four hex digits.
    if (g.empty() || g.size() > 4) return std::nullopt;
    for (char c : g) {
      if (!isHexDigit(c)) return std::nullopt;
    }
    ++count;
  }
  return count;
}

bool isIPv6(std::string_view text) {
  std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    auto groups = ipv6Groups(text, true);
    // Without "::", exactly eight groups are needed.
    return groups && *groups == 8;
  }
  std::string_view head = text.substr(0, gap);
  std::string_view tail = text.substr(gap + 2);
  // A second "::" is refused. ":::" also fails, because its tail ":" splits into empty groups.
  if (tail.find("::") != std::string_view::npos) return false;
  auto before = ipv6Groups(head, false);
  auto after = ipv6Groups(tail, true);
  // "::" stands for one group at least.
  return before && after && *before + *after <= 7;
}

Reply invalidArgument(std::string_view message) { return errorReply(400, "INVALID_ARGUMENT", message); }

}  // namespace

bool isCidr(std::string_view text) {
  std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view address = text.substr(0, slash);
  std::string_view prefix = text.substr(slash + 1);
  if (isIPv4(address)) return isDecimal(prefix, 2, 32);
  return isIPv6(address) && isDecimal(prefix, 3, 128);
}

std::string nameProblem(std::string_view name) {
  if (core::isBlank(name)) return "name is required";
  std::size_t characters = 0;
  for (std::size_t at = 0; at < name.size();) {
    core::Decoded d = core::decodeUTF8(name, at);
    // A zero-length decode marks invalid UTF-8 and ends the scan.
    if (d.length == 0) return "name must be UTF-8 text";
    // Refuses C0 controls (tab and newline included), DEL and the C1 range 0x80 to 0x9F.
    if (d.codePoint < 0x20 || (d.codePoint >= 0x7F && d.codePoint <= 0x9F)) {
      return "name must not hold control characters";
    }
    // The length counts code points, not bytes, so a name of two-byte letters may use twice
    // kMaxNameLength bytes.
    ++characters;
    at += d.length;
  }
  if (characters > kMaxNameLength) {
    return "name must be at most " + std::to_string(kMaxNameLength) + " characters, not " +
           std::to_string(characters);
  }
  return {};
}

std::expected<CreateRequest, Reply> readCreateRequest(std::string_view body) {
  auto value = core::json::parse(body);
  // A parse failure and a top-level value that is not an object get the same INVALID_REQUEST
  // reply.
  if (!value || value->object() == nullptr) {
    return std::unexpected(errorReply(400, "INVALID_REQUEST", "request body must be a JSON object"));
  }
  // A text field: absent or null reads as empty; any other type is refused.
  auto text = [&](std::string_view key) -> std::optional<std::string> {
    const core::json::Value* member = value->find(key);
    if (member == nullptr || member->isNull()) return std::string();
    if (const std::string* s = member->string()) return *s;
    return std::nullopt;
  };
  CreateRequest request;
  auto name = text("name");
  if (!name) return std::unexpected(invalidArgument("name must be a string"));
  if (std::string problem = nameProblem(*name); !problem.empty()) return std::unexpected(invalidArgument(problem));
  request.name = std::move(*name);

  auto implementation = text("coreImplementation");
  // Absent or null reads as empty and fails like a wrong value; only the two exact lowercase words
  // pass.
  if (!implementation || (*implementation != "fivegc" && *implementation != "free5gc")) {
    return std::unexpected(invalidArgument("coreImplementation must be fivegc or free5gc"));
  }
  request.coreImplementation = std::move(*implementation);

  const core::json::Value* managed = value->find("managedAws");
  // Anything that does not compare equal to a JSON true, absence included, is refused.
  if (managed == nullptr || *managed != core::json::Value(true)) {
    return std::unexpected(invalidArgument("managedAws must be true"));
  }

  auto profile = text("coreProfile");
  if (!profile) return std::unexpected(invalidArgument("coreProfile must be a string"));
  // coreProfile is taken as given, empty included; its value is not checked here.
  request.coreProfile = std::move(*profile);

  auto cidr = text("radioSourceCidr");
  // An empty, absent or null CIDR passes and stays empty; any other text must be a valid CIDR.
  if (!cidr || (!cidr->empty() && !isCidr(*cidr))) {
    return std::unexpected(invalidArgument(
        "radioSourceCidr must be empty (the caller's address) or an IPv4 or IPv6 CIDR such as 203.0.113.7/32"));
  }
  request.radioSourceCidr = std::move(*cidr);
  return request;
}

}  // namespace sim
