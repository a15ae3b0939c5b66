#pragma once
/// The body of a create request, read and checked as the service checks it
/// before it starts anything: a request it would refuse is refused here too,
/// so that a script that works against the simulator works against the
/// service.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "sim/http.h"

namespace sim {

/// The longest deployment name, in characters.
inline constexpr std::size_t kMaxNameLength = 63;

/// The fields of an accepted create request, as sent (empty when absent).
struct CreateRequest {
  std::string name;
  std::string coreImplementation;
  std::string coreProfile;
  std::string radioSourceCidr;
};

/// Reads a create request's body. Refuses with 400 INVALID_REQUEST a body
/// that is not a JSON object, and with 400 INVALID_ARGUMENT the first field
/// that the service would not take, in a message that begins with the
/// field's name.
std::expected<CreateRequest, Reply> readCreateRequest(std::string_view body);

/// True for an IPv4 CIDR ("203.0.113.7/32", prefix 0 to 32, no leading
/// zeros) or an IPv6 one ("2001:db8::/32", prefix 0 to 128).
bool isCidr(std::string_view text);

/// Why `name` cannot name a deployment (blank, longer than kMaxNameLength
/// characters, holding control characters or bytes that are not UTF-8), or
/// empty when it can. The reason begins with "name".
std::string nameProblem(std::string_view name);

}  // namespace sim
