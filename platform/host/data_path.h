#pragma once
// Where the emulated machine sends a TCP connection: straight to the
// destination, through the SOCKS endpoint of the bridge running on the tunnel
// adapter, or nowhere.

#include <cstdint>
#include <string>

namespace tarnvel::platform::host {

struct DataPathRoute {
    enum class Kind { Direct, ThroughSocks, Nowhere };
    Kind kind = Kind::Direct;
    std::string socksHost;
    std::uint16_t socksPort = 0;
};

// Decision for a connection to `ipv4` (dotted) made by this process.
DataPathRoute RouteTcpConnection(const std::string& ipv4);

}  // namespace tarnvel::platform::host
