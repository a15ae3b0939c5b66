/*
 * Simulates the API's authentication. A device login is started under a random device code and
 * user code, then polled until it is approved or its ten minutes run out. Approval comes from
 * approve, or automatically after a set number of pending polls. An approved login is exchanged
 * once for a bearer token, which joins the accepted list in tokens_. accepts and authorized check
 * Authorization headers against that list; authorized also counts successful requests and, when
 * the expire-tokens-after fault's limit is reached, clears the list once. random_ supplies every
 * code and token.
 */
#include "sim/auth.h"

#include <algorithm>

#include "core/json.h"
#include "core/text.h"
#include "sim/record.h"

namespace sim {

using core::json::Style;
using core::json::Writer;

Auth::Auth(const Options& options, const core::Clock& clock, std::string baseUrl)
    : clock_(clock),
      baseUrl_(std::move(baseUrl)),
      loginInterval_(options.loginInterval),
      autoApprove_(options.autoApprove),
      expireTokensAfter_(options.faults.expireTokensAfter),
      noEmail_(options.noEmail),
      tokens_(options.tokens) {}

// Each random word supplies up to four bytes, low byte first, each written as two hex digits;
// randomHex(32) gives 64 characters.
std::string Auth::randomHex(std::size_t bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes; i += 4) {
    std::uint32_t word = random_();
    for (std::size_t k = 0; k < 4 && i + k < bytes; ++k) {
      unsigned byte = (word >> (8 * k)) & 0xFF;
      out += digits[byte >> 4];
      out += digits[byte & 0xF];
    }
  }
  return out;
}

std::string Auth::randomUserCode() {
  // Letters only, without vowels or look-alikes, so a code is easy to read aloud.
  static constexpr std::string_view letters = "BCDFGHJKLMNPQRSTVWXZ";
  std::string code;
  for (int i = 0; i < 8; ++i) {
    // Four letters, a dash, then four more: nine characters in all.
    if (i == 4) code += '-';
    code += letters[random_() % letters.size()];
  }
  return code;
}

bool Auth::authorized(std::string_view authorization) {
  // Fires once, on the first request after the count of accepted requests reaches the limit. With
  // a limit of 3, the fourth request finds no tokens, those given at start-up included.
  if (expireTokensAfter_ && !tokensExpiredByFault_ && authenticatedRequests_ >= *expireTokensAfter_) {
    // Every token known now stops working; a later device login still
    // issues one that works, so a client can recover by signing in again.
    tokens_.clear();
    tokensExpiredByFault_ = true;
  }
  if (!accepts(authorization)) return false;
  // Only accepted requests are counted, so refused ones do not bring the fault nearer.
  ++authenticatedRequests_;
  return true;
}

bool Auth::accepts(std::string_view authorization) const {
  constexpr std::string_view scheme = "bearer ";
  // The header must be longer than the scheme, so "Bearer " alone is refused. The scheme matches
  // in any case, and whitespace around the token is trimmed.
  if (authorization.size() <= scheme.size()) return false;
  if (!core::equalsIgnoreCase(authorization.substr(0, scheme.size()), scheme)) return false;
  std::string_view token = core::trim(authorization.substr(scheme.size()));
  // The token itself must match exactly, case included.
  return std::find(tokens_.begin(), tokens_.end(), token) != tokens_.end();
}

Reply Auth::startDeviceLogin() {
  using namespace std::chrono;
  std::string deviceCode = randomHex(32);
  std::string userCode = randomUserCode();
  // Expiry runs on the steady clock; the expiresAt sent to the client is computed separately from
  // wall-clock time.
  logins_[deviceCode] = DeviceLogin{userCode, clock_.now() + minutes(10), 0, false};
  Reply r;
  Writer w(r.body, Style::compact);
  w.beginObject();
  w.key("deviceCode");
  w.string(deviceCode);
  w.key("userCode");
  w.string(userCode);
  w.key("verificationUriComplete");
  w.string(baseUrl_ + "/device?user_code=" + userCode);
  w.key("expiresAt");
  w.string(formatTimestamp(clock_.wallNow() + minutes(10)));
  w.key("intervalSeconds");
  w.integer(loginInterval_);
  w.endObject();
  w.finish();
  return r;
}

Reply Auth::pollDeviceLogin(const ApiRequest& request) {
  auto code = request.query.find("deviceCode");
  auto it = code == request.query.end() ? logins_.end() : logins_.find(code->second);
  // A missing deviceCode parameter and an unknown one both get INVALID_DEVICE_CODE.
  if (it == logins_.end()) return errorReply(400, "INVALID_DEVICE_CODE", "unknown device code");
  DeviceLogin& login = it->second;
  if (clock_.now() >= login.expiresAt) {
    // An expired login is removed at its first poll past expiry, so later polls with that code get
    // INVALID_DEVICE_CODE.
    logins_.erase(it);
    return errorReply(400, "DEVICE_CODE_EXPIRED", "the device code has expired; start a new login");
  }
  // With autoApprove set to N, the first N polls answer pending and poll N+1 is approved; N = 0
  // approves the first poll.
  if (!login.approved && autoApprove_ && login.pendingPolls >= *autoApprove_) login.approved = true;
  if (!login.approved) {
    ++login.pendingPolls;
    Reply r;
    r.body = R"({"status":"pending"})";
    return r;
  }
  // A fixed prefix followed by 48 hex characters.
  std::string token = "zqv_" + randomHex(24);
  tokens_.push_back(token);
  logins_.erase(it);  // a code yields one token only
  Reply r;
  Writer w(r.body, Style::compact);
  w.beginObject();
  w.key("status");
  w.string("approved");
  w.key("token");
  w.beginObject();
  w.key("bearerToken");
  w.string(token);
  w.endObject();
  w.endObject();
  w.finish();
  return r;
}

Reply Auth::whoami() const {
  Reply r;
  Writer w(r.body, Style::compact);
  w.beginObject();
  w.key("ownerId");
  w.string("owner-demo");
  w.key("actorId");
  w.string("actor-demo");
  w.key("email");
  if (noEmail_) {
    w.null();
  } else {
    w.string("dev@example.test");
  }
  w.key("authMethod");
  w.string("device_code");
  w.key("scopes");
  w.beginArray();
  w.string("deployments:read");
  w.string("deployments:write");
  w.endArray();
  w.endObject();
  w.finish();
  return r;
}

// Expired logins that nobody has polled stay in logins_, but this check and approve both skip
// them.
bool Auth::waiting(std::string_view userCode) const {
  return std::any_of(logins_.begin(), logins_.end(), [&](const auto& entry) {
    return entry.second.userCode == userCode && clock_.now() < entry.second.expiresAt;
  });
}

bool Auth::approve(std::string_view userCode) {
  // Approves the first unexpired login under that user code, in device-code order.
  for (auto& [deviceCode, login] : logins_) {
    if (login.userCode == userCode && clock_.now() < login.expiresAt) {
      login.approved = true;
      return true;
    }
  }
  return false;
}

// std::erase removes every copy of the token, start-up tokens included.
void Auth::expire(std::string_view token) { std::erase(tokens_, token); }

void Auth::expireAll() { tokens_.clear(); }

}  // namespace sim
