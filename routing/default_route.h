#pragma once
// The tunnel's default route and address: the checks the connect sequence and
// the diagnostics make, and their removal at disconnect. Everything is read
// back from the system at the moment of the call, so each operation can run
// any number of times, in any order, on a machine with nothing left to remove.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ip_helper.h"

namespace tarnvel::routing {

// A default route (destination and mask 0) whose next hop is 10.0.85.1, or
// that lies on the tunnel interface when `tunnelIfIndex` is not 0.
bool IsTunnelDefaultRoute(const platform::Ipv4RouteRow& row, std::uint32_t tunnelIfIndex);

// True when a tunnel default route exists and no other default route has a
// strictly lower metric (a tie wins).
bool TunnelDefaultRouteWinsIn(const std::vector<platform::Ipv4RouteRow>& table,
                              std::uint32_t tunnelIfIndex);

// Runs "netsh interface set interface name="<adapter>" admin=ENABLED" (10000
// ms, exit code logged) for the current tunnel adapter; nothing when there is
// none.
void EnableTunnelAdapter();

// True when a tunnel adapter holds the IPv4 address 10.0.85.2.
bool TunnelAddressPresent();

// True when the route table holds a tunnel default route. False when the
// table cannot be read.
bool TunnelDefaultRoutePresent();

// TunnelDefaultRouteWinsIn on the current route table; false when it cannot
// be read.
bool TunnelDefaultRouteWins();

// Deletes every tunnel default route, then runs
// "route DELETE 0.0.0.0 MASK 0.0.0.0 10.0.85.1". Returns the number of routes
// deleted; logs "fast-disconnect: dropped <n> Tarnvel default route(s)" when
// above 0. Returns 0 and runs nothing when the table cannot be read.
int DropTunnelDefaultRoutes();

// Deletes 10.0.85.2 from every tunnel adapter, logging
// "fast-disconnect: cleared Tarnvel address 10.0.85.2" per deletion. True when
// at least one deletion succeeded.
bool ClearTunnelAddress();

// Deletes every host route (mask 255.255.255.255) to one of `addresses`,
// whatever its gateway or interface. Strings that are not dotted IPv4 are
// dropped. Logs nothing.
void DeleteHostRoutes(const std::vector<std::string>& addresses);

}  // namespace tarnvel::routing
