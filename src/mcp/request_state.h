#pragma once
/// The requestState of a confirmation asked in the per-request protocol: the
/// server keeps nothing while the user decides, so the question's facts
/// travel with the client and come back with the answer. Each state names
/// its tool, the SHA-256 of the call's canonical arguments, its expiry and a
/// nonce, is signed with HMAC-SHA-256 under a key made when the process
/// starts, and is accepted once: a replayed answer never acts twice.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error.h"

namespace mcp {

/// How long a question stays answerable.
inline constexpr std::chrono::seconds kRequestStateLifetime{300};

/// SHA-256 of `data` as lower-case hex.
std::string sha256Hex(std::string_view data);

class RequestStateCodec {
 public:
  using Key = std::array<unsigned char, 32>;
  /// A codec with a random key from the system's generator.
  static core::Result<RequestStateCodec> withRandomKey();
  explicit RequestStateCodec(const Key& key) : key_(key) {}
  RequestStateCodec(RequestStateCodec&& other) noexcept;

  /// A new state for `tool` called with `canonicalArguments` (the compact
  /// JSON of the arguments, keys in byte order), valid until now + lifetime.
  std::string issue(std::string_view tool, std::string_view canonicalArguments,
                    std::chrono::system_clock::time_point now);

  /// Checks `state` for this call and uses it up. Fails when it was not
  /// made by this process, names another tool or other arguments, has
  /// expired, or was accepted before.
  core::Status redeem(std::string_view state, std::string_view tool, std::string_view canonicalArguments,
                      std::chrono::system_clock::time_point now);

 private:
  struct Claims {
    std::string tool;
    std::string argumentsDigest;
    std::int64_t expiresAt = 0;  // seconds since the epoch
    std::string nonce;
  };
  core::Result<Claims> verified(std::string_view state, std::string_view tool, std::string_view canonicalArguments,
                                std::chrono::system_clock::time_point now) const;
  std::string mac(std::string_view payload) const;

  Key key_;
  mutable std::mutex mutex_;
  /// Nonces accepted so far, with their expiry; forgotten once expired,
  /// when the state itself would be refused anyway.
  std::map<std::string, std::int64_t> used_;
};

}  // namespace mcp
