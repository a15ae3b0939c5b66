// Fuzzes the decoding of service replies. The first byte picks the record;
// the rest is the reply body.
//
// Invariant: a record that decodes is written as JSON that decodes again, and
// writing the second record gives the same bytes as writing the first.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/records.h"
#include "api/records_json.h"
#include "check.h"
#include "core/json.h"

namespace {

template <class T>
void roundTrip(std::string_view body) {
  T first;
  auto decoded = api::decode(body, first);
  if (!decoded) {
    fuzz::check(!decoded.error().message.empty(), "a refused reply has a message");
    return;
  }
  const std::string written = core::json::encode(first);
  T second;
  auto again = api::decode(written, second);
  fuzz::check(again.has_value(), "a written record decodes", again ? written : again.error().message + ": " + written);
  const std::string rewritten = core::json::encode(second);
  fuzz::check(rewritten == written, "a record survives writing and decoding", written + "\n  " + rewritten);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: roundTrip<api::DeploymentListResponse>(body); break;
    case 1: roundTrip<api::DeploymentDetailResponse>(body); break;
    case 2: roundTrip<api::AuthIdentity>(body); break;
    case 3: roundTrip<api::DeviceLoginPoll>(body); break;
  }
  return 0;
}
