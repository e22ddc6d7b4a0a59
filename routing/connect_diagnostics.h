#pragma once
// The "diag:" block the connect sequence writes to the tunnel log at the end
// of a connect, and the two checks it also uses directly.

#include <string>

namespace tarnvel::routing {

// Writes the block from "=== connect diagnostics begin ===" to
// "=== connect diagnostics end ===": adapter listed and addressed, tunnel
// default route present and winning, the best route to 1.0.0.1, the IPv6
// default route, `physicalGateway` ("(empty)" when empty), `serverAddress`
// (left out when empty) and every IPv4 default route.
void LogConnectDiagnostics(const std::string& physicalGateway, const std::string& serverAddress);

// GetBestRoute to 1.0.0.1, logged as "diag: best_route ..." (or the failure
// line). True when it leaves through the tunnel interface or via 10.0.85.1.
bool TunnelBestRoute();

// True when any IPv6 default route (::/0) exists, on any interface.
bool IPv6DefaultRoutePresent();

// True when a tunnel adapter exists (FindTunnelAdapterName is not empty).
bool TunnelAdapterListed();

// Logs "diag: IPv4 default via <nexthop> if=<ifIndex> metric=<metric>" per
// IPv4 default route in table order and "diag: IPv4 default route count=<n>".
void LogDefaultRoutes();

}  // namespace tarnvel::routing
