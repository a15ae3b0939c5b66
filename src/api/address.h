#pragma once
/// The service's address as zqv uses it and as it shows it: where a request's
/// path goes in a base URL that carries a query, and the form of the address
/// that may appear in messages, receipts and tool results.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace api {

/// `url` as it may be shown: the password of its user info as "***" and the
/// value of every query parameter (and the fragment) as "***", e.g.
/// "https://alice:***@host/api?key=***&flag=***". A user name is kept: it
/// tells which account, and is no secret. Everything else is unchanged.
std::string maskAddress(std::string_view url);

/// The parts of `url` that maskAddress hides, each with what is shown in its
/// place: the user info with a password ("alice:s3cret@", "alice:***@"), each
/// query parameter ("key=v", "key=***"). For masking texts that name the address.
std::vector<std::pair<std::string, std::string>> secretParts(std::string_view url);

/// `base` with every trailing "/" of its path removed; a query or fragment
/// after the path is kept as it is.
std::string trimAddress(std::string_view base);

/// `base` (trimmed) with `path` appended to its path, before its query:
/// "https://h/api?k=v" and "/x?y=1" give "https://h/api/x?y=1&k=v". A
/// fragment of the base is never sent and is left out.
std::string addressWithPath(std::string_view base, std::string_view path);

}  // namespace api
