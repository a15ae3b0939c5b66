// Fuzzes the reader of config.json.
//
// Invariant: whatever the reader accepts, the writer writes in a form that
// reads back as the same record, and writing that again gives the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded = config::decodeConfig(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!decoded) {
    fuzz::check(!decoded.error().message.empty(), "a refused file has a message");
    return 0;
  }
  const std::string written = config::encodeConfig(*decoded);
  fuzz::check(written.starts_with("{\n") && written.ends_with("}\n"), "the written file is one object and a line feed",
              written);
  auto reread = config::decodeConfig(written);
  fuzz::check(reread.has_value(), "the written file reads back", reread ? written : reread.error().message);
  fuzz::check(*reread == *decoded, "the written file reads back as the same record", written);
  fuzz::check(config::encodeConfig(*reread) == written, "writing is stable", written);
  return 0;
}
