// The libcurl transport. With curl_library.cc, the only code that includes
// <curl/curl.h>; libcurl itself is opened by the first request.
//
// Redirects are followed here rather than by libcurl so that the credential
// header is dropped as soon as a hop leaves the original scheme, host and
// port, whatever libcurl version is installed.
//
// No request is sent twice. libcurl quietly sends a request again, on a new
// connection, when a reused connection closes before any reply byte arrives;
// by then the service may have received the first one and acted on it. So a
// POST or DELETE always opens a connection of its own (a new connection is
// never retried), and every exchange counts libcurl's attempts: a second one
// is refused unless the request is a GET of which no byte was written.
//
// Every exchange runs on libcurl's multi interface, on a multi handle kept
// with its easy handle (so connections are still reused), in a loop that
// looks at the request's stop between waits of at most a tenth of a second:
// libcurl's own wait can last a second while a server says nothing. A stop
// raised mid-exchange ends it there; the connection is closed, nothing more
// is sent or read.
//
// Nothing thrown may cross libcurl's C frames: the callbacks catch
// everything and stop the transfer, and send() turns memory exhaustion into
// an error value.
#include "api/curl_transport.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "api/curl_library.h"
#include "core/clock.h"
#include "core/text.h"
#include "core/text_store.h"

namespace api {

namespace {

constexpr int kMaxRedirects = 10;
constexpr std::size_t kMaxIdleHandles = 8;
/// Spare bytes kept behind every reply body: the JSON reader reads a little
/// past the end of its input, and finding the room already there spares a
/// copy of the whole reply.
constexpr std::size_t kPadding = 64;
/// libcurl reads the connection in pieces of this size (its own default is
/// 16 KiB): long lists arrive in fewer reads and wake-ups.
constexpr long kReceiveBuffer = 256 * 1024;
/// The longest wait for the network before the request's stop is looked at again.
constexpr int kStopPollMs = 100;

/// Go-style method word for error texts: "Get", "Post", "Delete".
std::string methodWord(const std::string& method) {
  std::string word;
  for (std::size_t i = 0; i < method.size(); ++i) {
    auto c = static_cast<unsigned char>(method[i]);
    word += static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
  }
  return word;
}

std::string transportText(const std::string& method, const std::string& url, const std::string& reason) {
  return methodWord(method) + " \"" + url + "\": " + reason;
}

std::unexpected<core::Error> transportError(const std::string& method, const std::string& url,
                                            const std::string& reason) {
  return core::fail(transportText(method, url, reason));
}

/// A size as a limit is named: "256 MiB", "64 KiB", "1000 bytes".
std::string sizeText(std::size_t bytes) {
  if (bytes > 0 && bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
  if (bytes > 0 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + " bytes";
}

/// The parts of an absolute URL that decide where a request goes.
struct Target {
  std::string scheme;  // lower case
  std::string host;    // lower case; IPv6 addresses in brackets
  std::string port;    // the scheme's default when the URL has none
  std::string origin() const { return scheme + "://" + host + ":" + port; }
};

/// Parses an absolute URL without guessing a missing scheme, as libcurl
/// would otherwise do ("api.example.com" would become plain HTTP).
core::Result<Target> targetOf(const std::string& url) {
  CURLU* u = curl().url();
  if (!u) return core::fail(std::string("out of memory"));
  struct Cleanup {
    CURLU* u;
    ~Cleanup() { curl().url_cleanup(u); }
  } cleanup{u};
  CURLUcode code = curl().url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
  if (code != CURLUE_OK) return core::fail(std::string(curl().url_strerror(code)));
  Target target;
  const std::pair<CURLUPart, std::string*> parts[] = {
      {CURLUPART_SCHEME, &target.scheme}, {CURLUPART_HOST, &target.host}, {CURLUPART_PORT, &target.port}};
  for (const auto& [part, into] : parts) {
    char* value = nullptr;
    code = curl().url_get(u, part, &value, part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0);
    if (code == CURLUE_OK && value) *into = value;
    curl().free(value);
    if (code != CURLUE_OK && !(part == CURLUPART_PORT && code == CURLUE_NO_PORT)) {
      return core::fail(std::string(curl().url_strerror(code)));
    }
  }
  target.scheme = core::toLowerASCII(target.scheme);
  target.host = core::toLowerASCII(target.host);
  if (target.scheme != "http" && target.scheme != "https") {
    return core::fail("only http:// and https:// URLs are supported");
  }
  if (target.host.empty()) return core::fail(std::string(curl().url_strerror(CURLUE_NO_HOST)));
  return target;
}

/// Where a reply's body goes while it arrives, and why the transfer was
/// stopped early, if it was.
struct BodySink {
  enum class Stop { None, TooLarge, ErrorBodyCut, OutOfMemory, Failed };
  CURL* handle = nullptr;
  std::string* body = nullptr;
  BodyReader* reader = nullptr;  // takes a success reply's body, when set
  std::size_t maxReply = 0;      // the transport's limit for a success reply
  std::size_t limit = 0;         // set when the first bytes arrive and the status is known
  bool errorBody = false;        // the status is outside 200 to 299: the body is cut, not refused
  std::size_t taken = 0;         // bytes handed to the reader
  bool started = false;
  bool toReader = false;
  Stop stop = Stop::None;
};

/// Makes room for `more` bytes and the padding. The buffer doubles, as a
/// string would, but never beyond the limit and its padding.
void reserveFor(std::string& body, std::size_t more, std::size_t limit) {
  const std::size_t needed = body.size() + more + kPadding;
  if (needed <= body.capacity()) return;
  body.reserve(std::max(needed, std::min(body.capacity() * 2, limit + kPadding)));
  core::adviseLargePages(body.data(), body.capacity());
}

/// The first bytes of a body: the status decides the limit. A success reply
/// that announces more than the limit fails before a byte is kept; a reply of
/// a few megabytes (a long deployment list) is sized once from its
/// Content-Length instead of growing step by step. The length is only a hint
/// (compressed replies, or a dishonest server).
void startBody(BodySink& sink) {
  long status = 0;
  curl().easy_getinfo(sink.handle, CURLINFO_RESPONSE_CODE, &status);
  const bool success = status >= 200 && status <= 299;
  sink.limit = success ? sink.maxReply : kMaxErrorReplyBytes;
  sink.errorBody = !success;
  if (!success) return;
  sink.toReader = sink.reader != nullptr;
  curl_off_t length = -1;
  if (curl().easy_getinfo(sink.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) return;
  if (length > static_cast<curl_off_t>(sink.maxReply)) {
    sink.stop = BodySink::Stop::TooLarge;
  } else if (length > 0 && !sink.toReader) {
    sink.body->reserve(static_cast<std::size_t>(length) + kPadding);
    core::adviseLargePages(sink.body->data(), sink.body->capacity());
  }
}

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* userdata) noexcept {
  auto* sink = static_cast<BodySink*>(userdata);
  const std::size_t n = size * count;
  try {
    if (!sink->started) {
      sink->started = true;
      startBody(*sink);
      if (sink->stop != BodySink::Stop::None) return 0;
    }
    if (sink->toReader) {
      if (n > sink->limit - sink->taken) {
        sink->stop = BodySink::Stop::TooLarge;
        return 0;
      }
      sink->taken += n;
      sink->reader->take(std::string_view(data, n));
      return n;
    }
    std::string& body = *sink->body;
    if (n > sink->limit - body.size()) {
      if (sink->errorBody) {
        // Keep what fits: the start of an error body still names the error.
        body.append(data, sink->limit - body.size());
        sink->stop = BodySink::Stop::ErrorBodyCut;
      } else {
        sink->stop = BodySink::Stop::TooLarge;
      }
      return 0;  // anything but n stops the transfer
    }
    reserveFor(body, n, sink->limit);
    body.append(data, n);
    return n;
  } catch (const std::bad_alloc&) {
    sink->stop = BodySink::Stop::OutOfMemory;
  } catch (...) {
    sink->stop = BodySink::Stop::Failed;
  }
  return 0;
}

/// libcurl's attempts at one exchange. A request goes out once; only a GET
/// whose first connection failed before a byte of it was written may go
/// again (libcurl does that on a fresh connection).
struct Attempts {
  bool mayRepeat = false;
  int started = 0;
  bool requestWritten = false;
  bool refused = false;
};

/// Called before each attempt sends its request.
int beforeRequest(void* data, char*, char*, int, int) noexcept {
  auto* attempts = static_cast<Attempts*>(data);
  if (++attempts->started > 1 && (!attempts->mayRepeat || attempts->requestWritten)) {
    attempts->refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

/// libcurl's trace: tells when bytes of the request have been handed to the
/// connection. Nothing is printed.
int watchTrace(CURL*, curl_infotype type, char*, std::size_t size, void* data) noexcept {
  if ((type == CURLINFO_HEADER_OUT || type == CURLINFO_DATA_OUT) && size > 0) {
    static_cast<Attempts*>(data)->requestWritten = true;
  }
  return 0;
}

/// libcurl's progress callback: ends the transfer when the request's stop
/// is raised (called often while bytes move, about once a second otherwise,
/// which the loop in perform makes up for).
int watchStop(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  return static_cast<const core::StopToken*>(data)->stopRequested() ? 1 : 0;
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

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isSuccess(long status) { return status >= 200 && status <= 299; }

/// A proxy's address as it may be shown: a password in it is masked.
std::string shownProxy(const std::string& proxy) {
  const std::size_t scheme = proxy.find("://");
  const std::size_t from = scheme == std::string::npos ? 0 : scheme + 3;
  const std::size_t at = proxy.find('@', from);
  const std::size_t authorityEnd = proxy.find_first_of("/?#", from);
  if (at == std::string::npos || (authorityEnd != std::string::npos && at > authorityEnd)) return proxy;
  const std::size_t colon = proxy.find(':', from);
  if (colon == std::string::npos || colon > at) return proxy;
  return proxy.substr(0, colon + 1) + "***" + proxy.substr(at);
}

/// One hop of an exchange: what libcurl is given for it and what it reports
/// back. Options point into it, so it stays where it was made until the hop
/// is done.
struct Hop {
  Hop(std::string url, Target target, CURL* handle) : url(std::move(url)), target(std::move(target)) {
    sink.handle = handle;
    sink.body = &response.body;
  }
  Hop(const Hop&) = delete;
  Hop& operator=(const Hop&) = delete;

  std::string url;
  Target target;
  std::string proxy;  // the proxy for this hop's scheme; empty: none
  char errorBuffer[CURL_ERROR_SIZE] = {};
  HttpResponse response;
  BodySink sink;
  Attempts attempts;
  HeaderList headers;
};

/// Gives libcurl everything about one hop: where it goes and how, the
/// headers and body, and where the reply goes.
core::Status configure(Hop& hop, const HttpRequest& request, const TransportSettings& settings,
                       bool sendAuthorization, long remainingMs) {
  CURL* handle = hop.sink.handle;
  const std::string& method = request.method;
  const bool isGet = method == "GET";
  // The settings that keep requests where they belong must hold, or nothing is sent.
  bool held = true;
  auto set = [&](CURLoption option, auto value) { held = curl().easy_setopt(handle, option, value) == CURLE_OK && held; };
  set(CURLOPT_URL, hop.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_PATH_AS_IS, 1L);  // "." and ".." in a path are sent as they are, never resolved
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_TIMEOUT_MS, remainingMs);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_ACCEPT_ENCODING, "");
  set(CURLOPT_BUFFERSIZE, kReceiveBuffer);
  set(CURLOPT_ERRORBUFFER, hop.errorBuffer);
  // Set even when empty: libcurl then reads no proxy variables of its own.
  hop.proxy = proxyFor(settings, hop.target.scheme);
  set(CURLOPT_PROXY, hop.proxy.c_str());
  set(CURLOPT_NOPROXY, settings.noProxy.c_str());
  if (settings.caFile) {
    set(CURLOPT_CAINFO, settings.caFile->c_str());
    set(CURLOPT_PROXY_CAINFO, settings.caFile->c_str());
  }
  if (settings.caDirectory) {
    set(CURLOPT_CAPATH, settings.caDirectory->c_str());
    set(CURLOPT_PROXY_CAPATH, settings.caDirectory->c_str());
  }

  hop.sink.reader = request.bodyReader;
  if (request.stop != nullptr) {
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, watchStop);
    set(CURLOPT_XFERINFODATA, const_cast<void*>(static_cast<const void*>(request.stop)));
  }
  set(CURLOPT_WRITEFUNCTION, appendBody);
  set(CURLOPT_WRITEDATA, &hop.sink);

  hop.attempts.mayRepeat = isGet;
  set(CURLOPT_PREREQFUNCTION, beforeRequest);
  set(CURLOPT_PREREQDATA, &hop.attempts);
  set(CURLOPT_DEBUGFUNCTION, watchTrace);
  set(CURLOPT_DEBUGDATA, &hop.attempts);
  set(CURLOPT_VERBOSE, 1L);  // the trace goes to watchTrace only
  // A connection of its own: a reused one may turn out closed after the
  // request was written, and whether the service acted on it is unknown.
  if (!isGet) set(CURLOPT_FRESH_CONNECT, 1L);

  bool hasContentType = false;
  for (const auto& [name, value] : request.headers) {
    if (core::equalsIgnoreCase(name, "authorization") && !sendAuthorization) continue;
    if (core::equalsIgnoreCase(name, "content-type")) hasContentType = true;
    if (!hop.headers.add(name + ": " + value)) return transportError(method, hop.url, "out of memory");
  }
  // libcurl would otherwise add a form content type and, for large bodies, "Expect: 100-continue".
  if (request.body && !hasContentType && !hop.headers.add("Content-Type:")) {
    return transportError(method, hop.url, "out of memory");
  }
  if (!hop.headers.add("Expect:")) return transportError(method, hop.url, "out of memory");
  set(CURLOPT_HTTPHEADER, hop.headers.list);

  if (request.body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    set(CURLOPT_POSTFIELDS, request.body->data());
    if (method != "POST") set(CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (isGet) {
    set(CURLOPT_HTTPGET, 1L);
  } else {
    set(CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (!held) return transportError(method, hop.url, "libcurl refused a required setting");
  return core::ok();
}

/// What became of a hop once libcurl is done with it: the reply, or the
/// error that says why there is none.
core::Result<HttpResponse> outcome(Hop& hop, const HttpRequest& request, CURLcode code, bool ownTimeout) {
  const std::string& method = request.method;
  if (code == CURLE_ABORTED_BY_CALLBACK && request.stop != nullptr && request.stop->stopRequested()) {
    return core::fail(callStopped(transportText(method, hop.url, "abandoned: the call was stopped")));
  }
  switch (hop.sink.stop) {
    case BodySink::Stop::None:
    case BodySink::Stop::ErrorBodyCut:
      break;
    case BodySink::Stop::TooLarge:
      return core::fail("reply from " + hop.target.host + " is larger than " + sizeText(hop.sink.maxReply));
    case BodySink::Stop::OutOfMemory:
      return transportError(method, hop.url, "out of memory");
    case BodySink::Stop::Failed:
      return transportError(method, hop.url, "the reply could not be read");
  }
  if (hop.attempts.refused) return transportError(method, hop.url, "connection closed before any reply");
  const bool cut = hop.sink.stop == BodySink::Stop::ErrorBodyCut && code == CURLE_WRITE_ERROR;
  if (code != CURLE_OK && !cut) {
    // A tunnel the proxy would not open fails as a receive error; say whose refusal it was.
    long connectStatus = 0;
    curl().easy_getinfo(hop.sink.handle, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
    if (connectStatus != 0 && !isSuccess(connectStatus)) {
      return transportError(method, hop.url,
                            "proxy " + shownProxy(hop.proxy) + " refused CONNECT: " + std::to_string(connectStatus));
    }
    std::string reason = curl().easy_strerror(code);
    // The request's own bound ran out, not the transport's.
    if (code == CURLE_OPERATION_TIMEDOUT && !ownTimeout) {
      return core::fail(deadlineReached(transportText(method, hop.url, reason)));
    }
    // The detail matters for certificate and handshake failures.
    if ((code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CONNECT_ERROR ||
         code == CURLE_SSL_CACERT_BADFILE) &&
        hop.errorBuffer[0] != '\0') {
      reason = hop.errorBuffer;
    }
    return transportError(method, hop.url, reason);
  }

  long status = 0;
  curl().easy_getinfo(hop.sink.handle, CURLINFO_RESPONSE_CODE, &status);
  // 407 comes only from a proxy, never from the service.
  if (status == 407) {
    const std::string who = hop.proxy.empty() ? "a proxy" : "proxy " + shownProxy(hop.proxy);
    return transportError(method, hop.url, who + " refused the request: 407 (proxy authentication required)");
  }
  hop.response.status = status;
  hop.response.bodyTaken = hop.sink.reader != nullptr && isSuccess(status);
  return std::move(hop.response);
}

/// Where a redirect leads, when the reply is one that is followed; nothing
/// when the reply is the answer.
core::Result<std::optional<std::string>> nextHop(const Hop& hop, const HttpRequest& request, long status,
                                                 int count) {
  char* location = nullptr;
  if (isRedirect(status)) curl().easy_getinfo(hop.sink.handle, CURLINFO_REDIRECT_URL, &location);
  if (!location) return std::nullopt;
  std::string next = location;
  const std::string& method = request.method;
  // 301, 302 and 303 would turn the request into a GET without its body:
  // for a POST or DELETE that is another request than the one asked for.
  if (method != "GET" && (status == 301 || status == 302 || status == 303)) {
    return transportError(method, hop.url,
                          "redirect " + std::to_string(status) + " to \"" + next +
                              "\" not followed: a " + method + " is never repeated as a GET");
  }
  if (count + 1 > kMaxRedirects) return transportError(method, hop.url, "stopped after 10 redirects");
  // A GET stays a GET; 307 and 308 send a POST or DELETE again unchanged.
  return std::optional<std::string>(std::move(next));
}

/// An easy handle and the multi handle it runs on, which keeps its
/// connections between exchanges.
struct Handle {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
};

void closeHandle(Handle h) {
  if (h.multi) curl().multi_cleanup(h.multi);
  if (h.easy) curl().easy_cleanup(h.easy);
}

/// Runs one hop's transfer to its end, or until `stop` is raised: then it is
/// abandoned (CURLE_ABORTED_BY_CALLBACK) and its connection closed.
CURLcode perform(const Handle& h, const core::StopToken* stop) {
  if (curl().multi_add_handle(h.multi, h.easy) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    const CURLMcode performed = curl().multi_perform(h.multi, &running);
    if (performed != CURLM_OK) {
      result = performed == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
      break;
    }
    bool done = false;
    int queued = 0;
    while (CURLMsg* message = curl().multi_info_read(h.multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == h.easy) {
        result = message->data.result;
        done = true;
      }
    }
    if (done) break;
    if (running == 0) {  // over without a word of how: not to be waited for
      result = CURLE_FAILED_INIT;
      break;
    }
    if (stop != nullptr && stop->stopRequested()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    // libcurl shortens the wait to its own next time-out.
    const CURLMcode polled = curl().multi_poll(h.multi, nullptr, 0, kStopPollMs, nullptr);
    if (polled != CURLM_OK) {
      result = polled == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
      break;
    }
  }
  // Removed before its end, the transfer's connection is closed.
  curl().multi_remove_handle(h.multi, h.easy);
  return result;
}

}  // namespace

struct CurlTransport::Impl {
  TransportSettings settings;
  std::chrono::milliseconds timeout;
  std::size_t maxReplyBytes = kMaxReplyBytes;
  std::mutex mutex;
  std::vector<Handle> idle;  // handles kept with their open connections

  Handle acquire() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        Handle handle = idle.back();
        idle.pop_back();
        return handle;
      }
    }
    Handle handle{curl().easy_init(), curl().multi_init()};
    if (!handle.easy || !handle.multi) {
      closeHandle(handle);
      return {};
    }
    return handle;
  }

  void release(Handle handle) {
    {
      std::lock_guard lock(mutex);
      if (idle.size() < kMaxIdleHandles) {
        try {
          idle.push_back(handle);
          return;
        } catch (const std::bad_alloc&) {
          // Closed below instead of kept.
        }
      }
    }
    closeHandle(handle);
  }

  core::Result<HttpResponse> send(const HttpRequest& request);

  ~Impl() {
    for (Handle handle : idle) closeHandle(handle);
  }
};

CurlTransport::CurlTransport(std::chrono::milliseconds timeout) : CurlTransport(TransportSettings{}, timeout) {}

CurlTransport::CurlTransport(TransportSettings settings, std::chrono::milliseconds timeout, std::size_t maxReplyBytes)
    : impl_(std::make_unique<Impl>()) {
  impl_->settings = std::move(settings);
  impl_->timeout = timeout;
  impl_->maxReplyBytes = maxReplyBytes;
}

CurlTransport::~CurlTransport() = default;

std::string CurlTransport::describe() const {
  if (!curl().loadError.empty()) return curl().loadError;
  const curl_version_info_data* info = curl().version_info(CURLVERSION_NOW);
  std::string text = std::string("libcurl/") + info->version;
  if (info->ssl_version) text += std::string(" ") + info->ssl_version;
  return text;
}

core::Result<HttpResponse> CurlTransport::send(const HttpRequest& request) const {
  try {
    return impl_->send(request);
  } catch (const std::bad_alloc&) {
    try {
      return transportError(request.method, request.url, "out of memory");
    } catch (const std::bad_alloc&) {
      return core::fail(std::string("out of memory"));  // short enough to need no allocation
    }
  }
}

core::Result<HttpResponse> CurlTransport::Impl::send(const HttpRequest& request) {
  if (!curl().loadError.empty()) return transportError(request.method, request.url, curl().loadError);
  if (request.stop != nullptr && request.stop->stopRequested()) {
    return core::fail(callStopped(transportText(request.method, request.url, "not sent: the call was stopped")));
  }
  const Handle handle = acquire();
  if (!handle.easy) return transportError(request.method, request.url, "cannot create an HTTP handle");
  struct Releaser {
    Impl* impl;
    Handle handle;
    ~Releaser() { impl->release(handle); }
  } releaser{this, handle};

  // The request's bound when it is shorter than the transport's own; its end
  // is then the call's deadline, and said so.
  using Clock = std::chrono::steady_clock;
  const bool ownTimeout = request.timeout <= std::chrono::nanoseconds::zero() || request.timeout > timeout;
  const std::chrono::nanoseconds bound = ownTimeout ? std::chrono::nanoseconds(timeout) : request.timeout;
  const Clock::time_point deadline = core::saturatingAdd(Clock::now(), bound);
  std::string url = request.url;
  std::string origin;  // of the first hop
  bool sendAuthorization = true;

  for (int count = 0;; ++count) {
    auto target = targetOf(url);
    if (!target) return transportError(request.method, url, target.error().message);
    if (count == 0) origin = target->origin();
    if (request.stop != nullptr && request.stop->stopRequested()) {
      return core::fail(callStopped(transportText(request.method, url, "abandoned: the call was stopped")));
    }
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
      const std::string reason = curl().easy_strerror(CURLE_OPERATION_TIMEDOUT);
      if (!ownTimeout) return core::fail(deadlineReached(transportText(request.method, url, reason)));
      return transportError(request.method, url, reason);
    }
    // Whole milliseconds, rounded up: libcurl reads zero as no limit at all.
    const long remaining = static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(left).count());

    Hop hop{url, std::move(*target), handle.easy};
    hop.sink.maxReply = maxReplyBytes;
    curl().easy_reset(handle.easy);  // the connections stay with the multi handle
    ZQV_TRY(configure(hop, request, settings, sendAuthorization, remaining));
    const CURLcode code = perform(handle, request.stop);
    HttpResponse response = ZQV_TRY(outcome(hop, request, code, ownTimeout));
    std::optional<std::string> next = ZQV_TRY(nextHop(hop, request, response.status, count));
    if (!next) return response;
    // A hop that cannot be parsed fails at the top of the loop, before anything is sent.
    auto nextTarget = targetOf(*next);
    if (nextTarget && nextTarget->origin() != origin) sendAuthorization = false;  // and never again on later hops
    url = std::move(*next);
  }
}

}  // namespace api
