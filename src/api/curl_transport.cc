// The libcurl transport. This is the only file that includes <curl/curl.h>.
//
// libcurl is loaded when the first transport is made, not when the program
// starts: its TLS stack costs more than everything else zqv loads, and
// commands that never reach the network (help, auth status without a token)
// should not pay for it.
//
// Redirects are followed here rather than by libcurl so that the credential
// header is dropped as soon as a hop leaves the original scheme, host and
// port, whatever libcurl version is installed.
#include "api/curl_transport.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cctype>
#include <mutex>
#include <vector>

#include "core/text.h"

namespace api {

namespace {

/// The libcurl entry points this file uses, resolved from the shared library.
struct CurlLibrary {
  std::string loadError;  // empty when every entry point was found
  CURLcode (*global_init)(long) = nullptr;
  CURL* (*easy_init)() = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  void (*easy_reset)(CURL*) = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  void (*free)(void*) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
  CURLU* (*url)() = nullptr;
  void (*url_cleanup)(CURLU*) = nullptr;
  CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned int) = nullptr;
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int) = nullptr;
};

template <class F>
bool resolve(void* library, const char* name, F& into) {
  into = reinterpret_cast<F>(dlsym(library, name));
  return into != nullptr;
}

CurlLibrary loadCurl() {
  CurlLibrary lib;
#ifdef __APPLE__
  const char* names[] = {"libcurl.4.dylib", "/usr/lib/libcurl.4.dylib", "libcurl.dylib"};
#else
  const char* names[] = {"libcurl.so.4", "libcurl.so"};
#endif
  void* library = nullptr;
  for (const char* name : names) {
    if ((library = dlopen(name, RTLD_NOW | RTLD_LOCAL))) break;
  }
  if (!library) {
    const char* why = dlerror();
    lib.loadError = std::string("libcurl could not be loaded: ") + (why ? why : "not found");
    return lib;
  }
  bool found = resolve(library, "curl_global_init", lib.global_init) &&
               resolve(library, "curl_easy_init", lib.easy_init) &&
               resolve(library, "curl_easy_cleanup", lib.easy_cleanup) &&
               resolve(library, "curl_easy_reset", lib.easy_reset) &&
               resolve(library, "curl_easy_setopt", lib.easy_setopt) &&
               resolve(library, "curl_easy_getinfo", lib.easy_getinfo) &&
               resolve(library, "curl_easy_perform", lib.easy_perform) &&
               resolve(library, "curl_easy_strerror", lib.easy_strerror) &&
               resolve(library, "curl_free", lib.free) &&
               resolve(library, "curl_slist_append", lib.slist_append) &&
               resolve(library, "curl_slist_free_all", lib.slist_free_all) &&
               resolve(library, "curl_url", lib.url) && resolve(library, "curl_url_cleanup", lib.url_cleanup) &&
               resolve(library, "curl_url_get", lib.url_get) && resolve(library, "curl_url_set", lib.url_set);
  if (!found) {
    lib.loadError = "libcurl is too old: a required function is missing";
    return lib;
  }
  if (lib.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) lib.loadError = "libcurl could not be initialised";
  return lib;
}

/// The process's one libcurl, loaded and initialised on first use (the
/// initialisation of a function-local static runs once, even when several
/// threads arrive together). The library stays loaded until the process ends.
const CurlLibrary& curl() {
  static const CurlLibrary library = loadCurl();
  return library;
}

constexpr int kMaxRedirects = 10;
constexpr std::size_t kMaxIdleHandles = 8;

/// Go-style method word for error texts: "Get", "Post", "Delete".
std::string methodWord(const std::string& method) {
  std::string word;
  for (std::size_t i = 0; i < method.size(); ++i) {
    auto c = static_cast<unsigned char>(method[i]);
    word += static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
  }
  return word;
}

std::unexpected<core::Error> transportError(const std::string& method, const std::string& url,
                                            const std::string& reason) {
  return core::fail(methodWord(method) + " \"" + url + "\": " + reason);
}

/// scheme://host:port of an absolute URL (default port filled in), or empty
/// when the URL does not parse.
std::string originOf(const std::string& url) {
  CURLU* u = curl().url();
  if (!u) return {};
  std::string origin;
  if (curl().url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl().url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl().url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl().url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      origin = std::string(scheme) + "://";
      origin += core::toLowerASCII(host);
      origin += ':';
      origin += port;
    }
    curl().free(scheme);
    curl().free(host);
    curl().free(port);
  }
  curl().url_cleanup(u);
  return origin;
}

/// Where a reply's body goes while it arrives.
struct BodySink {
  CURL* handle;
  std::string* body;
  bool sized = false;
};

/// Replies of a few megabytes are common (long deployment lists): size the
/// buffer once from Content-Length, with room for the JSON reader's padding,
/// instead of growing it step by step. The length is only a hint (compressed
/// replies, or a dishonest server), so it is capped.
constexpr curl_off_t kMaxPresize = 256 * 1024 * 1024;

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto* sink = static_cast<BodySink*>(userdata);
  if (!sink->sized) {
    sink->sized = true;
    curl_off_t length = -1;
    if (curl().easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0 &&
        length <= kMaxPresize) {
      sink->body->reserve(static_cast<std::size_t>(length) + 64);
    }
  }
  sink->body->append(data, size * count);
  return size * count;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl().slist_free_all(list); }
  bool add(const std::string& line) {
    curl_slist* next = curl().slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  }
};

}  // namespace

struct CurlTransport::Impl {
  std::chrono::milliseconds timeout;
  std::mutex mutex;
  std::vector<CURL*> idle;  // handles kept with their open connections

  CURL* acquire() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        CURL* handle = idle.back();
        idle.pop_back();
        return handle;
      }
    }
    return curl().easy_init();
  }

  void release(CURL* handle) {
    {
      std::lock_guard lock(mutex);
      if (idle.size() < kMaxIdleHandles) {
        idle.push_back(handle);
        return;
      }
    }
    curl().easy_cleanup(handle);
  }

  ~Impl() {
    for (CURL* handle : idle) curl().easy_cleanup(handle);
  }
};

CurlTransport::CurlTransport(std::chrono::milliseconds timeout) : impl_(std::make_unique<Impl>()) {
  impl_->timeout = timeout;
}

CurlTransport::~CurlTransport() = default;

core::Result<HttpResponse> CurlTransport::send(const HttpRequest& request) const {
  if (!curl().loadError.empty()) return transportError(request.method, request.url, curl().loadError);
  CURL* handle = impl_->acquire();
  if (!handle) return transportError(request.method, request.url, "cannot create an HTTP handle");
  struct Releaser {
    Impl* impl;
    CURL* handle;
    ~Releaser() { impl->release(handle); }
  } releaser{impl_.get(), handle};

  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + impl_->timeout;

  std::string method = request.method;
  std::string url = request.url;
  std::optional<std::string> body = request.body;
  const std::string origin = originOf(url);
  bool sendAuthorization = true;

  for (int hop = 0;; ++hop) {
    curl().easy_reset(handle);  // keeps the connection cache
    char errorBuffer[CURL_ERROR_SIZE] = {};
    HttpResponse response;

    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (remaining <= 0) return transportError(method, url, std::string(curl().easy_strerror(CURLE_OPERATION_TIMEDOUT)));

    curl().easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl().easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl().easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining));
    curl().easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl().easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    curl().easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    BodySink sink{handle, &response.body};
    curl().easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendBody);
    curl().easy_setopt(handle, CURLOPT_WRITEDATA, &sink);

    HeaderList headers;
    bool hasContentType = false;
    for (const auto& [name, value] : request.headers) {
      if (core::equalsIgnoreCase(name, "authorization") && !sendAuthorization) continue;
      if (core::equalsIgnoreCase(name, "content-type")) {
        if (!body) continue;  // the body was dropped by a redirect
        hasContentType = true;
      }
      if (!headers.add(name + ": " + value)) return transportError(method, url, "out of memory");
    }
    // libcurl would otherwise add a form content type and, for large bodies, "Expect: 100-continue".
    if (body && !hasContentType && !headers.add("Content-Type:")) return transportError(method, url, "out of memory");
    if (!headers.add("Expect:")) return transportError(method, url, "out of memory");
    curl().easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list);

    if (body) {
      curl().easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      curl().easy_setopt(handle, CURLOPT_POSTFIELDS, body->data());
      if (method != "POST") curl().easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "GET") {
      curl().easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else {
      curl().easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    CURLcode code = curl().easy_perform(handle);
    if (code != CURLE_OK) {
      std::string reason = curl().easy_strerror(code);
      // The detail matters for certificate and handshake failures.
      if ((code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CONNECT_ERROR) && errorBuffer[0] != '\0') {
        reason = errorBuffer;
      }
      return transportError(method, url, reason);
    }

    long status = 0;
    curl().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    response.status = status;

    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    char* location = nullptr;
    if (redirect) curl().easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location);
    if (!redirect || !location) return response;

    if (hop + 1 > kMaxRedirects) return transportError(method, url, "stopped after 10 redirects");
    std::string next = location;
    if (originOf(next) != origin) sendAuthorization = false;  // and never again on later hops
    // 301, 302 and 303 turn the request into a GET without a body; 307 and 308 resend it unchanged.
    if (status == 301 || status == 302 || status == 303) {
      if (method != "GET" && method != "HEAD") method = "GET";
      body.reset();
    }
    url = std::move(next);
  }
}

}  // namespace api
