#pragma once
/// libcurl, opened at run time: the entry points the transport uses, found in
/// the shared library on the first request. Only the transport includes this.

#include <curl/curl.h>

#include <string>
#include <string_view>
#include <vector>

namespace api {

/// The libcurl entry points used, resolved from the shared library.
struct CurlLibrary {
  std::string loadError;  // empty when the library is loaded and initialised
  CURLcode (*global_init)(long) = nullptr;
  curl_version_info_data* (*version_info)(CURLversion) = nullptr;
  CURL* (*easy_init)() = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  void (*easy_reset)(CURL*) = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  CURLM* (*multi_init)() = nullptr;
  CURLMcode (*multi_cleanup)(CURLM*) = nullptr;
  CURLMcode (*multi_add_handle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multi_perform)(CURLM*, int*) = nullptr;
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd*, unsigned int, int, int*) = nullptr;
  CURLMsg* (*multi_info_read)(CURLM*, int*) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  void (*free)(void*) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
  CURLU* (*url)() = nullptr;
  void (*url_cleanup)(CURLU*) = nullptr;
  CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned int) = nullptr;
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int) = nullptr;
  const char* (*url_strerror)(CURLUcode) = nullptr;
};

/// The process's one libcurl, loaded and initialised by the first call (from
/// any thread; later calls wait for it) and kept until the process ends.
const CurlLibrary& curl();

enum class LibraryPlatform { apple, other };

/// Where libcurl is looked for, in order. A build may name the library's
/// absolute path (ZQV_LIBCURL_PATH), which is then the only place tried. On
/// Apple systems only absolute paths are tried: there a bare file name is
/// also looked for in the current directory, where anyone may have put a
/// library of that name.
std::vector<std::string> libcurlCandidates(LibraryPlatform platform, std::string_view configured);

}  // namespace api
