// The libcurl transport. This is the only file that includes <curl/curl.h>.
//
// Redirects are followed here rather than by libcurl so that the credential
// header is dropped as soon as a hop leaves the original scheme, host and
// port, whatever libcurl version is installed.
#include "api/curl_transport.h"

#include <curl/curl.h>

#include <cctype>
#include <mutex>
#include <vector>

namespace api {

void initHttp() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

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

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

/// scheme://host:port of an absolute URL (default port filled in), or empty
/// when the URL does not parse.
std::string originOf(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return {};
  std::string origin;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      origin = std::string(scheme) + "://";
      for (const char* p = host; *p; ++p) origin += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
      origin += ':';
      origin += port;
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return origin;
}

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* userdata) {
  static_cast<std::string*>(userdata)->append(data, size * count);
  return size * count;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  bool add(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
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
    return curl_easy_init();
  }

  void release(CURL* handle) {
    {
      std::lock_guard lock(mutex);
      if (idle.size() < kMaxIdleHandles) {
        idle.push_back(handle);
        return;
      }
    }
    curl_easy_cleanup(handle);
  }

  ~Impl() {
    for (CURL* handle : idle) curl_easy_cleanup(handle);
  }
};

CurlTransport::CurlTransport(std::chrono::milliseconds timeout) : impl_(std::make_unique<Impl>()) {
  initHttp();
  impl_->timeout = timeout;
}

CurlTransport::~CurlTransport() = default;

core::Result<HttpResponse> CurlTransport::send(const HttpRequest& request) const {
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
    curl_easy_reset(handle);  // keeps the connection cache
    char errorBuffer[CURL_ERROR_SIZE] = {};
    HttpResponse response;

    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (remaining <= 0) return transportError(method, url, std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)));

    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining));
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response.body);

    HeaderList headers;
    bool hasContentType = false;
    for (const auto& [name, value] : request.headers) {
      if (equalsIgnoreCase(name, "authorization") && !sendAuthorization) continue;
      if (equalsIgnoreCase(name, "content-type")) {
        if (!body) continue;  // the body was dropped by a redirect
        hasContentType = true;
      }
      if (!headers.add(name + ": " + value)) return transportError(method, url, "out of memory");
    }
    // libcurl would otherwise add a form content type and, for large bodies, "Expect: 100-continue".
    if (body && !hasContentType && !headers.add("Content-Type:")) return transportError(method, url, "out of memory");
    if (!headers.add("Expect:")) return transportError(method, url, "out of memory");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list);

    if (body) {
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body->data());
      if (method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "GET") {
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    CURLcode code = curl_easy_perform(handle);
    if (code != CURLE_OK) {
      std::string reason = curl_easy_strerror(code);
      // The detail matters for certificate and handshake failures.
      if ((code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CONNECT_ERROR) && errorBuffer[0] != '\0') {
        reason = errorBuffer;
      }
      return transportError(method, url, reason);
    }

    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    response.status = status;

    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    char* location = nullptr;
    if (redirect) curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location);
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
