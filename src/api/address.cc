#include "api/address.h"

#include <algorithm>

namespace api {

namespace {

constexpr std::string_view kMask = "***";

/// The parts of an address: everything before the query, the query (without
/// its "?"), and the fragment (without its "#"); a part that is absent is
/// empty and `hasQuery` / `hasFragment` say so.
struct Parts {
  std::string_view head;
  std::string_view query;
  std::string_view fragment;
  bool hasQuery = false;
  bool hasFragment = false;
};

Parts split(std::string_view url) {
  Parts p;
  const std::size_t hash = url.find('#');
  if (hash != std::string_view::npos) {
    p.fragment = url.substr(hash + 1);
    p.hasFragment = true;
    url = url.substr(0, hash);
  }
  const std::size_t question = url.find('?');
  if (question != std::string_view::npos) {
    p.query = url.substr(question + 1);
    p.hasQuery = true;
    url = url.substr(0, question);
  }
  p.head = url;
  return p;
}

/// The head with the password of its user info masked.
std::string maskedHead(std::string_view head) {
  const std::size_t scheme = head.find("://");
  if (scheme == std::string_view::npos) return std::string(head);
  const std::size_t begin = scheme + 3;
  const std::size_t end = std::min(head.find('/', begin), head.size());
  const std::string_view authority = head.substr(begin, end - begin);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(head);
  const std::size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(head);
  std::string out(head.substr(0, begin + colon + 1));
  out += kMask;
  out += head.substr(begin + at);
  return out;
}

/// Each "name=value" with its value masked; a part without "=" is all value.
void appendMaskedQuery(std::string& out, std::string_view query) {
  bool first = true;
  for (;;) {
    const std::size_t amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    if (!first) out += '&';
    first = false;
    const std::size_t eq = part.find('=');
    if (eq != std::string_view::npos) {
      out += part.substr(0, eq + 1);
      if (eq + 1 < part.size()) out += kMask;
    } else if (!part.empty()) {
      out += kMask;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
}

std::string_view withoutTrailingSlashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace

std::string maskAddress(std::string_view url) {
  const Parts p = split(url);
  std::string out = maskedHead(p.head);
  if (p.hasQuery) {
    out += '?';
    appendMaskedQuery(out, p.query);
  }
  if (p.hasFragment) {
    out += '#';
    if (!p.fragment.empty()) out += kMask;
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> secretParts(std::string_view url) {
  std::vector<std::pair<std::string, std::string>> parts;
  const Parts p = split(url);
  if (const std::size_t scheme = p.head.find("://"); scheme != std::string_view::npos) {
    const std::size_t begin = scheme + 3;
    const std::size_t end = std::min(p.head.find('/', begin), p.head.size());
    const std::string_view authority = p.head.substr(begin, end - begin);
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      const std::string_view info = authority.substr(0, at + 1);
      if (const std::size_t colon = info.find(':'); colon != std::string_view::npos) {
        std::string masked(info.substr(0, colon + 1));
        masked += kMask;
        masked += '@';
        parts.emplace_back(std::string(info), std::move(masked));
      }
    }
  }
  // Each parameter on its own: a request's URL has the base's query after
  // a query of its own. A bare value shorter than four characters is too
  // likely to stand elsewhere in a message to be replaced there.
  std::string_view query = p.query;
  while (p.hasQuery && !query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    const std::size_t eq = part.find('=');
    if (eq != std::string_view::npos && eq + 1 < part.size()) {
      parts.emplace_back(std::string(part), std::string(part.substr(0, eq + 1)) + std::string(kMask));
    } else if (eq == std::string_view::npos && part.size() >= 4) {
      parts.emplace_back(std::string(part), std::string(kMask));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return parts;
}

std::string trimAddress(std::string_view base) {
  const Parts p = split(base);
  std::string out(withoutTrailingSlashes(p.head));
  if (p.hasQuery) {
    out += '?';
    out += p.query;
  }
  if (p.hasFragment) {
    out += '#';
    out += p.fragment;
  }
  return out;
}

std::string addressWithPath(std::string_view base, std::string_view path) {
  const Parts b = split(base);
  std::string out(withoutTrailingSlashes(b.head));
  out += path;
  if (b.hasQuery && !b.query.empty()) {
    out += path.find('?') == std::string_view::npos ? '?' : '&';
    out += b.query;
  }
  return out;
}

}  // namespace api
