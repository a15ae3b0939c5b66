/*
 * Helpers here mask URLs and proxy credentials and decide, as a no_proxy list directs, whether a
 * host bypasses the proxy; they share only kMask. DebugTransport::send runs the inner transport
 * first, timing it with the clock and counting any streamed body through CountingReader. Only
 * after the exchange ends does it build the line from maskedURL, proxyDescription and, on failure,
 * maskURLsIn. It then passes the line through terminalText and hands it to writeLine, which
 * serialises output under the mutex.
 */
#include "api/debug_transport.h"

#include <arpa/inet.h>

#include <array>
#include <chrono>
#include <cstring>
#include <utility>

#include "core/terminal_text.h"
#include "core/text.h"

namespace api {

namespace {

constexpr std::string_view kMask = "***";

/// Where the authority of an absolute URL begins and ends; npos when the
/// text has no "://".
std::pair<std::size_t, std::size_t> authorityOf(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {std::string_view::npos, std::string_view::npos};
  const std::size_t begin = scheme + 3;
  std::size_t end = url.find_first_of("/?#", begin);
  if (end == std::string_view::npos) end = url.size();
  return {begin, end};
}

/// `authority` with any user name and password before "@" masked.
std::string maskedAuthority(std::string_view authority) {
  // The last "@" is used, so everything before the host is masked even if a password holds "@":
  // "u:p@h" becomes "***@h".
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(authority);
  return std::string(kMask) + std::string(authority.substr(at));
}

/// An address with an optional "/bits" range, compared with `host`, an
/// address of the same family.
bool addressMatches(const unsigned char* host, std::size_t size, int family, std::string_view entry) {
  std::string address(entry);
  // Without a "/bits" range every bit is compared, so a bare address must match exactly.
  long bits = static_cast<long>(size) * 8;
  if (const std::size_t slash = address.find('/'); slash != std::string::npos) {
    const std::string count = address.substr(slash + 1);
    address.resize(slash);
    // An empty, signed or over-long count rejects the entry rather than reading it as a wider
    // range.
    if (count.empty() || count.size() > 3 || count.find_first_not_of("0123456789") != std::string::npos) return false;
    bits = std::stol(count);
    if (bits > static_cast<long>(size) * 8) return false;
  }
  // Brackets are stripped so that "[::1]" parses as an IPv6 address.
  if (address.size() > 2 && address.front() == '[' && address.back() == ']') address = address.substr(1, address.size() - 2);
  std::array<unsigned char, 16> listed{};
  // An entry of the other family fails to parse here, so an IPv4 entry never matches an IPv6 host.
  if (inet_pton(family, address.c_str(), listed.data()) != 1) return false;
  for (long bit = 0; bit < bits; ++bit) {
    const auto mask = static_cast<unsigned char>(0x80u >> (bit % 8));
    if ((host[bit / 8] & mask) != (listed[static_cast<std::size_t>(bit / 8)] & mask)) return false;
  }
  return true;
}

}  // namespace

std::string maskedURL(std::string_view url) {
  const auto [begin, end] = authorityOf(url);
  // Text that is not an absolute URL is returned unchanged.
  if (begin == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, begin));
  out += maskedAuthority(url.substr(begin, end - begin));

  std::string_view rest = url.substr(end);
  const std::size_t fragment = rest.find('#');
  const std::size_t query = rest.find('?');
  // A "#" before the "?" means the "?" belongs to the fragment, so there is no query to walk.
  if (query == std::string_view::npos || (fragment != std::string_view::npos && fragment < query)) {
    out += rest.substr(0, fragment);
  } else {
    // The path and the "?" itself are kept as they are; only parameter values are masked.
    out += rest.substr(0, query + 1);
    std::string_view params = rest.substr(query + 1, fragment == std::string_view::npos ? std::string_view::npos
                                                                                        : fragment - query - 1);
    bool first = true;
    while (true) {
      const std::size_t amp = params.find('&');
      const std::string_view param = params.substr(0, amp);
      if (!first) out += '&';
      first = false;
      // A parameter with no "=" has no value and is copied as is: "x" stays "x".
      if (const std::size_t eq = param.find('='); eq != std::string_view::npos) {
        out += param.substr(0, eq + 1);
        out += kMask;
      } else {
        out += param;
      }
      if (amp == std::string_view::npos) break;
      params.remove_prefix(amp + 1);
    }
  }
  // The whole fragment is replaced: "#tok" becomes "#***".
  if (fragment != std::string_view::npos) {
    out += '#';
    out += kMask;
  }
  return out;
}

std::string maskURLsIn(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = std::string_view::npos;
    // The earlier of the two schemes wins; npos is the largest size_t, so a scheme that is not
    // found never wins.
    for (std::string_view scheme : {"http://", "https://"}) {
      const std::size_t found = text.find(scheme, pos);
      if (found < start) start = found;
    }
    if (start == std::string_view::npos) break;
    std::size_t end = text.find_first_of(" \t\r\n\"", start);
    if (end == std::string_view::npos) end = text.size();
    out += text.substr(pos, start - pos);
    out += maskedURL(text.substr(start, end - start));
    pos = end;
  }
  out += text.substr(pos);
  return out;
}

std::string hostOf(std::string_view url) {
  const auto [begin, end] = authorityOf(url);
  if (begin == std::string_view::npos) return "";
  std::string_view authority = url.substr(begin, end - begin);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    // An unclosed bracket takes the rest of the authority as the host.
    return core::toLowerASCII(authority.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  return core::toLowerASCII(authority.substr(0, authority.find(':')));
}

bool bypassesProxy(std::string_view host, std::string_view noProxy) {
  noProxy = core::trim(noProxy);
  if (noProxy.empty()) return false;
  if (noProxy == "*") return true;
  // A trailing dot is dropped so "host." compares equal to "host".
  if (host.ends_with('.')) host.remove_suffix(1);

  std::array<unsigned char, 16> address{};
  const std::string hostText(host);
  int family = 0;
  std::size_t size = 0;
  // Whether the host parses as an address decides the matching: addresses are compared only with
  // address entries, and names only with name entries.
  if (inet_pton(AF_INET, hostText.c_str(), address.data()) == 1) {
    family = AF_INET;
    size = 4;
  } else if (inet_pton(AF_INET6, hostText.c_str(), address.data()) == 1) {
    family = AF_INET6;
    size = 16;
  }

  std::size_t pos = 0;
  while (pos < noProxy.size()) {
    std::size_t end = noProxy.find(',', pos);
    if (end == std::string_view::npos) end = noProxy.size();
    std::string_view entry = core::trim(noProxy.substr(pos, end - pos));
    pos = end + 1;
    if (entry.empty()) continue;
    if (family != 0) {
      if (addressMatches(address.data(), size, family, entry)) return true;
      // An address host is never matched by name, even against an entry that reads the same.
      continue;
    }
    if (entry.starts_with('.')) entry.remove_prefix(1);
    if (entry.ends_with('.')) entry.remove_suffix(1);
    if (entry.empty()) continue;
    if (core::equalsIgnoreCase(host, entry)) return true;
    // The suffix must start after a dot: "api.example.com" matches "example.com", but
    // "badexample.com" does not.
    if (host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
        core::equalsIgnoreCase(host.substr(host.size() - entry.size()), entry)) {
      return true;
    }
  }
  return false;
}

std::string proxyDescription(const TransportSettings& settings, std::string_view url) {
  const std::size_t colon = url.find("://");
  // A URL without "://" gives an empty scheme for proxyFor.
  const std::string scheme = core::toLowerASCII(url.substr(0, colon == std::string_view::npos ? 0 : colon));
  const std::string& proxy = proxyFor(settings, scheme);
  if (proxy.empty() || bypassesProxy(hostOf(url), settings.noProxy)) return "direct";
  // A proxy may be written without a scheme ("proxy:3128"), and may carry a
  // user name and password either way.
  const std::size_t at = proxy.rfind('@');
  if (at == std::string::npos) return "proxy " + proxy;
  const std::size_t scheme_end = proxy.find("://");
  const std::size_t userinfo = scheme_end == std::string::npos || scheme_end > at ? 0 : scheme_end + 3;
  return "proxy " + proxy.substr(0, userinfo) + std::string(kMask) + proxy.substr(at);
}

DebugTransport::DebugTransport(std::shared_ptr<const Transport> inner, TransportSettings settings, std::ostream& log,
                               const core::Clock& clock)
    : inner_(std::move(inner)), settings_(std::move(settings)), log_(log), clock_(clock) {}

namespace {

/// Passes a body read while it arrives on to the caller's reader, counting it.
struct CountingReader final : BodyReader {
  explicit CountingReader(BodyReader& inner) : inner(inner) {}
  // Bytes are counted before they are passed on, so a count includes what the caller's reader got
  // even if it then throws.
  void take(std::string_view bytes) override {
    count += bytes.size();
    inner.take(bytes);
  }
  BodyReader& inner;
  std::size_t count = 0;
};

}  // namespace

core::Result<HttpResponse> DebugTransport::send(const HttpRequest& request) const {
  const auto start = clock_.now();
  core::Result<HttpResponse> result;
  std::size_t streamed = 0;
  if (request.bodyReader != nullptr) {
    CountingReader counter(*request.bodyReader);
    // A copy carries the counter, so the caller's request keeps its own reader pointer. The
    // counter lives only as long as this call.
    HttpRequest counted = request;
    counted.bodyReader = &counter;
    result = inner_->send(counted);
    streamed = counter.count;
  } else {
    result = inner_->send(request);
  }
  // The time covers the whole inner exchange, including any body streamed to the reader.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - start).count();

  std::string line = "debug: " + request.method + " " + maskedURL(request.url) + " ";
  if (result) {
    // When the body went to the reader, the response body is not the reply, so the streamed count
    // is reported instead.
    line += std::to_string(result->status) + " " + std::to_string(ms) + " ms " +
            std::to_string(result->bodyTaken ? streamed : result->body.size()) +
            " bytes ";
  } else {
    line += "failed " + std::to_string(ms) + " ms ";
  }
  line += proxyDescription(settings_, request.url);
  // Failure texts can name the URL they were sent to, so any URLs in them are masked as well.
  if (!result) line += ": " + maskURLsIn(result.error().message);
  // One line whatever the error text holds, and nothing in it a terminal would obey.
  writeLine(core::terminalText(line, core::TerminalLayout::oneLine));
  return result;
}

void DebugTransport::writeLine(const std::string& line) const {
  // Exchanges on several threads would otherwise interleave parts of lines. Each line is flushed
  // so it is visible even if the program stops soon after.
  std::lock_guard lock(mutex_);
  log_ << line << '\n';
  log_.flush();
}

}  // namespace api
