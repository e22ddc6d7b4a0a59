/*
 * Undoes a session's routing in one call: it gathers every address the session gave a host route,
 * hands them to the default_route removal functions, runs the caller's DNS stop step and the proxy
 * sharing removal, then resets the session and metadata so the next connect starts empty.
 */
#include "routing/network_cleanup.h"

#include "routing/default_route.h"
#include "split/proxy_sharing.h"
#include "vpn/developer_stream.h"

namespace tarnvel::routing {

void CleanupNetwork(SessionRoutes& routes, xrayconfig::ClientMetadata& metadata,
                    const std::vector<std::string>& dnsServers,
                    const std::function<void()>& stopDnsProtection) {
    WriteDeveloperLine("VPN Service: Cleaning up network configuration...");

    // The list is copied before routes is reset at the end; DNS servers are added because they
    // were routed as hosts too.
    std::vector<std::string> hostRoutes = routes.bypassAddresses;
    if (!routes.primaryServerAddress.empty()) {
        hostRoutes.push_back(routes.primaryServerAddress);
    }
    hostRoutes.insert(hostRoutes.end(), dnsServers.begin(), dnsServers.end());
    DeleteHostRoutes(hostRoutes);

    DropTunnelDefaultRoutes();
    ClearTunnelAddress();

    if (stopDnsProtection) {
        stopDnsProtection();
    }
    if (!metadata.shareProxyPorts.empty()) {
        split::DeleteProxySharingRule();
    }

    routes = SessionRoutes{};
    metadata.panelHost.clear();
    metadata.bypassSubnets.clear();
    metadata.blockedApps.clear();
    metadata.directDomains.clear();
    metadata.shareProxyPorts.clear();
}

}  // namespace tarnvel::routing
