#pragma once
/// What a managed core bills, the same for every core: named in zqv's
/// create preview, in zqv-mcp's questions before a change and in every
/// receipt.

#include <cstdint>
#include <string_view>

namespace ops {

/// The AWS region every managed core runs in.
inline constexpr std::string_view kManagedRegion = "us-east-1";
/// The instance a running core bills as its compute.
inline constexpr std::string_view kInstanceType = "t3.small";
/// The address a running core bills besides its compute.
inline constexpr std::string_view kPublicAddress = "public IPv4";
/// The storage a core bills until it is destroyed, stopped or not.
inline constexpr std::string_view kRootVolume = "30 GiB gp3";
/// A running core stops itself after this many minutes of inactivity.
inline constexpr std::int64_t kInactivityAutoStopMinutes = 60;

}  // namespace ops
