#pragma once
// The tunnel adapter's IPv4 interface index.

#include <cstdint>

namespace tarnvel::routing {

// The tunnel gateway and address.
inline constexpr const char* kTunnelGateway = "10.0.85.1";
inline constexpr const char* kTunnelAddress = "10.0.85.2";
inline constexpr std::uint32_t kTunnelGatewayValue = 0x0A005501;  // 10.0.85.1
inline constexpr std::uint32_t kTunnelAddressValue = 0x0A005502;  // 10.0.85.2

// The IPv4 interface index of the winning tunnel adapter (the adapter name
// rule and its choice), or 0 when there is none or the adapters cannot be
// read.
std::uint32_t FindTunnelInterfaceIndex();

}  // namespace tarnvel::routing
