// Fuzzes the reading of error replies. The first byte gives the HTTP status
// (300 plus its value, so 3xx to 5xx); the rest is the body.
//
// Invariant: the text is either "code: message" from a body that decodes with
// a message, or the generic text naming the status; a "code: message" longer
// than the limit is its start, cut at a character, and the cut mark.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/client.h"
#include "api/records_json.h"
#include "check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  api::HttpResponse res;
  res.status = 300 + data[0];
  res.body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);

  const core::Error error = api::decodeAPIError(res);
  fuzz::check(error.cause == nullptr, "an API error wraps nothing");

  api::apiError body;
  const bool usable = api::decode(res.body, body).has_value() && !body.Message.empty();
  const std::string expected =
      usable ? body.Code + ": " + body.Message : "unexpected zqv API error (" + std::to_string(res.status) + ")";
  if (expected.size() <= api::kMaxErrorTextBytes) {
    fuzz::check(error.message == expected, "the error text", error.message);
  } else {
    fuzz::check(error.message.ends_with(api::kErrorTextCutMark), "the cut mark", error.message);
    const std::string_view kept =
        std::string_view(error.message).substr(0, error.message.size() - api::kErrorTextCutMark.size());
    // At most one character (four bytes) short of the limit, and the start of the whole text.
    fuzz::check(kept.size() <= api::kMaxErrorTextBytes && kept.size() + 4 > api::kMaxErrorTextBytes &&
                    std::string_view(expected).starts_with(kept),
                "the cut error text", error.message);
  }
  return 0;
}
