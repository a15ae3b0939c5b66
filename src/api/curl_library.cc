// Opening libcurl at run time. Its TLS and authentication stacks cost more to
// load than everything else zqv links, so commands that never reach the
// network (help, auth status without a token, option errors) should not pay
// for them: the library is opened by the first request, not at start-up.
#include "api/curl_library.h"

#include <dlfcn.h>

namespace api {

namespace {

/// The oldest libcurl with every option the transport uses (CURLOPT_PROTOCOLS_STR).
constexpr unsigned kOldestCurl = 0x075500;  // 7.85.0

#ifdef ZQV_LIBCURL_PATH
constexpr std::string_view kConfiguredPath = ZQV_LIBCURL_PATH;
#else
constexpr std::string_view kConfiguredPath;
#endif

#ifdef __APPLE__
constexpr LibraryPlatform kPlatform = LibraryPlatform::apple;
#else
constexpr LibraryPlatform kPlatform = LibraryPlatform::other;
#endif

template <class F>
bool resolve(void* library, const char* name, F& into) {
  into = reinterpret_cast<F>(dlsym(library, name));
  return into != nullptr;
}

CurlLibrary load() {
  CurlLibrary lib;
  void* library = nullptr;
  for (const std::string& candidate : libcurlCandidates(kPlatform, kConfiguredPath)) {
    if ((library = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL))) break;
  }
  if (!library) {
    const char* why = dlerror();
    lib.loadError = std::string("libcurl could not be loaded: ") + (why ? why : "not found");
    return lib;
  }
  bool found = resolve(library, "curl_global_init", lib.global_init) &&
               resolve(library, "curl_version_info", lib.version_info) &&
               resolve(library, "curl_easy_init", lib.easy_init) &&
               resolve(library, "curl_easy_cleanup", lib.easy_cleanup) &&
               resolve(library, "curl_easy_reset", lib.easy_reset) &&
               resolve(library, "curl_easy_setopt", lib.easy_setopt) &&
               resolve(library, "curl_easy_getinfo", lib.easy_getinfo) &&
               resolve(library, "curl_easy_perform", lib.easy_perform) &&
               resolve(library, "curl_multi_init", lib.multi_init) &&
               resolve(library, "curl_multi_cleanup", lib.multi_cleanup) &&
               resolve(library, "curl_multi_add_handle", lib.multi_add_handle) &&
               resolve(library, "curl_multi_remove_handle", lib.multi_remove_handle) &&
               resolve(library, "curl_multi_perform", lib.multi_perform) &&
               resolve(library, "curl_multi_poll", lib.multi_poll) &&
               resolve(library, "curl_multi_info_read", lib.multi_info_read) &&
               resolve(library, "curl_easy_strerror", lib.easy_strerror) &&
               resolve(library, "curl_free", lib.free) &&
               resolve(library, "curl_slist_append", lib.slist_append) &&
               resolve(library, "curl_slist_free_all", lib.slist_free_all) &&
               resolve(library, "curl_url", lib.url) && resolve(library, "curl_url_cleanup", lib.url_cleanup) &&
               resolve(library, "curl_url_get", lib.url_get) && resolve(library, "curl_url_set", lib.url_set) &&
               resolve(library, "curl_url_strerror", lib.url_strerror);
  const curl_version_info_data* version = found ? lib.version_info(CURLVERSION_NOW) : nullptr;
  if (!found || !version || version->version_num < kOldestCurl) {
    lib.loadError = "libcurl is too old: version 7.85.0 or later is needed";
    return lib;
  }
  if (lib.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) lib.loadError = "libcurl could not be initialised";
  return lib;
}

}  // namespace

std::vector<std::string> libcurlCandidates(LibraryPlatform platform, std::string_view configured) {
  if (!configured.empty()) return {std::string(configured)};
  if (platform == LibraryPlatform::apple) return {"/usr/lib/libcurl.4.dylib"};
  return {"libcurl.so.4", "libcurl.so"};
}

const CurlLibrary& curl() {
  // A function-local static is initialised once, even when several threads
  // arrive together.
  static const CurlLibrary library = load();
  return library;
}

}  // namespace api
