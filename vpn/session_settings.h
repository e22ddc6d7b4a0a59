#pragma once
// The limits and probe URLs a VPN session runs with. The product always uses
// ProductSessionSettings(); tests shorten the long adapter waits or point the
// probes at their own server without touching the product's constants.

#include <array>
#include <cstdint>
#include <string>

namespace tarnvel {

// How long the connect stages wait for the adapter "Tarnvel".
inline constexpr std::int32_t kTun2SocksAdapterWaitMs = 20000;
inline constexpr std::int32_t kNativeTunAdapterWaitMs = 25000;
inline constexpr std::int32_t kAdapterPollMs = 200;

struct SessionSettings {
    std::int32_t tun2socksAdapterWaitMs = kTun2SocksAdapterWaitMs;
    std::int32_t nativeTunAdapterWaitMs = kNativeTunAdapterWaitMs;
    // Both data path probes try these in order.
    std::array<std::string, 2> probeUrls;
};

// The product's settings: the constants above and the build's probe URLs.
SessionSettings ProductSessionSettings();

}  // namespace tarnvel
