#include "api/curl_library.h"

#include <gtest/gtest.h>

namespace api {
namespace {

// On Apple systems a bare library name is also looked for in the current
// directory: only absolute paths are tried there.
TEST(CurlLibrary, WhereLibcurlIsLookedFor) {
  EXPECT_EQ(libcurlCandidates(LibraryPlatform::apple, ""), std::vector<std::string>{"/usr/lib/libcurl.4.dylib"});
  EXPECT_EQ(libcurlCandidates(LibraryPlatform::other, ""), (std::vector<std::string>{"libcurl.so.4", "libcurl.so"}));
  for (LibraryPlatform platform : {LibraryPlatform::apple, LibraryPlatform::other}) {
    EXPECT_EQ(libcurlCandidates(platform, "/opt/zqv/lib/libcurl.4.dylib"),
              std::vector<std::string>{"/opt/zqv/lib/libcurl.4.dylib"});
  }
}

TEST(CurlLibrary, LoadsOnFirstUse) {
  const CurlLibrary& lib = curl();
  EXPECT_EQ(lib.loadError, "");
  EXPECT_NE(lib.easy_perform, nullptr);
  EXPECT_EQ(&curl(), &lib);
}

}  // namespace
}  // namespace api
