/*
 * Issues and redeems signed confirmation states. issue writes a compact JSON payload holding the
 * arguments digest, expiry, nonce and tool, then joins the base64url payload and the base64url
 * HMAC of that payload with a dot. redeem first runs verified, which splits the state at the dot,
 * decodes both halves and compares the MAC in constant time. verified then parses the claims and
 * checks tool, argument digest and expiry, in that order. Only after all that does redeem lock the
 * mutex and record the nonce in used_, so a state passes once.
 */
#include "mcp/request_state.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <optional>

#include "core/json.h"

namespace mcp {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Encodes three bytes at a time into four letters, with no padding; for example 5 bytes give 4 + 3
// = 7 letters, within the (5+2)/3*4 = 8 reserved.
std::string base64url(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const auto n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                   static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += kAlphabet[n & 63];
  }
  // One leftover byte yields two letters and two leftover bytes yield three; the unused low bits
  // of the last letter are zero, which unbase64url requires.
  if (i < bytes.size()) {
    auto n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    if (i + 1 < bytes.size()) out += kAlphabet[n >> 6 & 63];
  }
  return out;
}

// Inverse of kAlphabet: the letter's index, or -1 for any other character, '=' included.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

/// Unpadded base64url; nullopt for anything else (padding, other letters, a
/// length no encoder gives, or stray bits in the last letter).
std::optional<std::string> unbase64url(std::string_view text) {
  // A length of 4k+1 letters leaves 6 bits that make no whole byte, so no encoder emits it; 4k+2
  // and 4k+3 letters carry one and two extra bytes.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const int v = sextet(c);
    if (v < 0) return std::nullopt;
    // Bits shifted out past 32 are lost, but only the low count+8 bits are ever read, and count
    // stays below 8 after each byte is taken.
    bits = bits << 6 | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>(bits >> count & 0xFF);
    }
  }
  // Leftover bits must be zero so each byte string has one accepted spelling: "AB" yields one
  // byte, but the 4 spare bits from 'B' hold 1, so it is refused.
  if ((bits & ((1u << count) - 1)) != 0) return std::nullopt;
  return out;
}

// Two lower-case hex digits per byte, high nibble first.
std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

std::int64_t epochSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

core::Error refused(std::string_view why) { return core::Error("invalid requestState: " + std::string(why)); }

}  // namespace

// EVP_Digest stores the digest length in size (32 for SHA-256), giving 64 hex characters.
std::string sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
  return hex(digest, size);
}

// Returns an error instead of a codec when RAND_bytes does not report success.
core::Result<RequestStateCodec> RequestStateCodec::withRandomKey() {
  Key key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    return core::fail("cannot make a random key for confirmations");
  }
  return RequestStateCodec(key);
}

// Takes the source's nonce set under the source's lock, then wipes the source's key with
// OPENSSL_cleanse; the new object gets its own fresh mutex.
RequestStateCodec::RequestStateCodec(RequestStateCodec&& other) noexcept : key_(other.key_) {
  std::lock_guard lock(other.mutex_);
  used_ = std::move(other.used_);
  OPENSSL_cleanse(other.key_.data(), other.key_.size());
}

// Raw HMAC-SHA-256 bytes; issue base64url-encodes them, while verified compares them against the
// decoded signature.
std::string RequestStateCodec::mac(std::string_view payload) const {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
       reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), out, &size);
  return std::string(reinterpret_cast<const char*>(out), size);
}

std::string RequestStateCodec::issue(std::string_view tool, std::string_view canonicalArguments,
                                     std::chrono::system_clock::time_point now) {
  // A random nonce makes each state distinct even for the same tool, arguments and second; used_
  // tracks these nonces.
  unsigned char nonce[16];
  RAND_bytes(nonce, sizeof nonce);
  std::string payload;
  {
    // The MAC covers exactly these bytes, so verified checks the MAC over the decoded text before
    // parsing any of it.
    core::json::Writer w(payload, core::json::Style::compact);
    w.beginObject();
    w.key("a");
    w.string(sha256Hex(canonicalArguments));
    w.key("e");
    // Expiry is absolute epoch seconds: with now at 1000, the state holds 1300 and is refused once
    // epochSeconds(now) reaches 1300.
    w.integer(epochSeconds(now + kRequestStateLifetime));
    w.key("n");
    w.string(hex(nonce, sizeof nonce));
    w.key("t");
    w.string(tool);
    w.endObject();
    w.finish();
  }
  // Unpadded base64url never contains '.', so the first dot in verified separates the two halves.
  return base64url(payload) + "." + base64url(mac(payload));
}

core::Result<RequestStateCodec::Claims> RequestStateCodec::verified(std::string_view state, std::string_view tool,
                                                                    std::string_view canonicalArguments,
                                                                    std::chrono::system_clock::time_point now) const {
  const std::size_t dot = state.find('.');
  if (dot == std::string_view::npos) return core::fail(refused("malformed"));
  const auto payload = unbase64url(state.substr(0, dot));
  const auto signature = unbase64url(state.substr(dot + 1));
  if (!payload || !signature) return core::fail(refused("malformed"));
  const std::string expected = mac(*payload);
  // The size check keeps CRYPTO_memcmp within both buffers, and CRYPTO_memcmp takes the same time
  // whichever byte differs.
  if (signature->size() != expected.size() ||
      CRYPTO_memcmp(signature->data(), expected.data(), expected.size()) != 0) {
    return core::fail(refused("not issued by this server"));
  }

  // Signed by us, so well formed; read it carefully all the same.
  auto parsed = core::json::parse(*payload);
  if (!parsed) return core::fail(refused("malformed"));
  const auto* object = std::get_if<core::json::Object>(&parsed->data);
  if (object == nullptr) return core::fail(refused("malformed"));
  Claims claims;
  auto text = [&](const char* key, std::string& out) {
    auto found = object->find(key);
    if (found == object->end() || !std::holds_alternative<std::string>(found->second.data)) return false;
    out = std::get<std::string>(found->second.data);
    return true;
  };
  // The reader keeps JSON numbers as double, so "e" must hold a double while the other three
  // claims must be strings.
  auto expiry = object->find("e");
  if (!text("a", claims.argumentsDigest) || !text("n", claims.nonce) || !text("t", claims.tool) ||
      expiry == object->end() || !std::holds_alternative<double>(expiry->second.data)) {
    return core::fail(refused("malformed"));
  }
  claims.expiresAt = static_cast<std::int64_t>(std::get<double>(expiry->second.data));

  // Tool and arguments are checked before expiry, so a state made for another call is refused for
  // that reason even if it has also expired.
  if (claims.tool != tool) return core::fail(refused("it was issued for another tool"));
  if (claims.argumentsDigest != sha256Hex(canonicalArguments)) {
    return core::fail(refused("it was issued for other arguments"));
  }
  if (epochSeconds(now) >= claims.expiresAt) return core::fail(refused("it has expired; call the tool again"));
  return claims;
}

core::Status RequestStateCodec::redeem(std::string_view state, std::string_view tool,
                                       std::string_view canonicalArguments,
                                       std::chrono::system_clock::time_point now) {
  // A failed check returns before the lock, so used_ changes only for a state that is genuine and
  // current.
  const Claims claims = ZQV_TRY(verified(state, tool, canonicalArguments, now));
  std::lock_guard lock(mutex_);
  const std::int64_t nowSeconds = epochSeconds(now);
  // Nonces at or past their expiry are dropped here, since their states would now fail the expiry
  // check in verified anyway.
  std::erase_if(used_, [&](const auto& entry) { return entry.second <= nowSeconds; });
  // emplace returns false and leaves the map unchanged when the nonce is already present; that is
  // how a second redeem is refused.
  if (!used_.emplace(claims.nonce, claims.expiresAt).second) return core::fail(refused("it was used before"));
  return core::ok();
}

}  // namespace mcp
