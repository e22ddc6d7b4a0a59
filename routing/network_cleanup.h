#pragma once
// The full routing clean-up of a VPN session at stop or after a failed
// connect.

#include <functional>
#include <string>
#include <vector>

#include "routing/bypass_routes.h"
#include "xrayconfig/client_metadata.h"

namespace tarnvel::routing {

// In order: prints "VPN Service: Cleaning up network configuration...";
// deletes the host routes of the bypass addresses, the primary server address
// and `dnsServers`; drops the tunnel default routes and clears the tunnel
// address; calls `stopDnsProtection` (the session's DNS protection stop step,
// when given); deletes the proxy sharing rule when `metadata.shareProxyPorts`
// is not empty; then empties `routes`, `metadata.panelHost` and the metadata
// lists. LAN subnet routes, the interface metric and the adapter stay.
void CleanupNetwork(SessionRoutes& routes, xrayconfig::ClientMetadata& metadata,
                    const std::vector<std::string>& dnsServers,
                    const std::function<void()>& stopDnsProtection);

}  // namespace tarnvel::routing
