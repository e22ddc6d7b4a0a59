#pragma once
// The loopback ports of a VPN configuration: Xray's SOCKS inbound and its
// statistics API inbound, moved to free ports when another program holds
// them.

#include <cstdint>
#include <string>
#include <string_view>

#include "xrayconfig/loopback_port_probe.h"

namespace tarnvel::xrayconfig {

inline constexpr std::uint16_t kDefaultSocksPort = 10807;

// The SOCKS inbound's port as the configuration gives it, or 10807.
std::uint16_t FindSocksPort(std::string_view config);

// Returns the configuration with a busy SOCKS port and a busy API port moved
// to free ones, each move written to the tunnel log. When the API port moves,
// `statsAddress` (the session's statistics address) becomes 127.0.0.1 with
// the new port.
std::string RemapBusyPorts(std::string_view config, LoopbackPortProbe& probe,
                           std::string& statsAddress);

}  // namespace tarnvel::xrayconfig
