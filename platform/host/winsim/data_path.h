#pragma once
// Where a TCP connection made on the emulated machine really goes.
//
// The tun2socks stand-in registers, for the adapter it serves, the SOCKS
// endpoint it bridges to; the bridge belongs to the registering process and
// is gone as soon as that process has ended (also when it was killed).
//
// DecideTcpPath asks the emulated GetBestRoute for the destination:
//  - no route at all: Unreachable;
//  - the best route leaves through an adapter that is absent or not up:
//    Unreachable;
//  - it leaves through a Wintun adapter: ThroughSocks with the endpoint of a
//    live bridge on that adapter, else Unreachable (a tunnel nobody drains);
//  - it leaves through any other adapter (physical, loopback): Direct, the
//    connection goes straight to the destination.
// The host's probe code connects accordingly, so a probe through the tunnel
// proves something only when adapter, routes and bridge are in place.

#include <cstdint>
#include <string>

#include "platform/network_types.h"

namespace tarnvel::platform::winsim {

// Registers (or replaces) the calling process's bridge for `adapterName`.
void RegisterSocksBridge(const std::string& adapterName, const std::string& socksHost,
                         std::uint16_t socksPort);

// Removes the calling process's bridge for `adapterName`.
void UnregisterSocksBridge(const std::string& adapterName);

struct TcpPath {
    enum class Kind { Direct, ThroughSocks, Unreachable };
    Kind kind = Kind::Unreachable;
    std::string socksHost;  // ThroughSocks only
    std::uint16_t socksPort = 0;
    std::string adapterName;  // the adapter of the best route, when there is one
};

TcpPath DecideTcpPath(Ipv4Address destination);

}  // namespace tarnvel::platform::winsim
