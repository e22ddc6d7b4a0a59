/*
 * Adds host routes through the physical gateway so that traffic to the VPN server, the DNS
 * servers, the panel host, the direct domains and the LAN subnets stays outside the tunnel. It
 * also records the gateway and the server addresses in the session's routing state.
 * RouteServerAndDns fills that state, which RouteFurtherBypasses then hands to each of its route
 * calls. The last step opens the proxy sharing ports.
 */
#include "vpn/connect_bypass.h"

#include <string>
#include <vector>

#include "log/tunnel_log.h"
#include "routing/bypass_routes.h"
#include "routing/ipv4_literal.h"
#include "routing/physical_gateway.h"
#include "split/proxy_sharing.h"
#include "vpn/developer_stream.h"
#include "vpn/vpn_service.h"
#include "xrayconfig/dns_servers.h"
#include "xrayconfig/server_address.h"

namespace tarnvel {

namespace {

// Writes the line only in verbose mode.
struct Lines {
    // Set once per call; when false every line is dropped but the routing work is unchanged.
    bool verbose;
    void Log(const std::string& text) const {
        if (verbose) {
            WriteTunnelLog(text);
        }
    }
    void Developer(const std::string& text) const {
        if (verbose) {
            WriteDeveloperLine(text);
        }
    }
};

void RouteHost(const std::string& address, const std::string& gateway, const Lines& lines,
               const char* what) {
    // The callback gets each route-add command and logs it under the caller's label, e.g. "Adding
    // bypass route: " followed by the command.
    routing::RouteHostViaGateway(address, gateway, [&](const std::string& addCommand) {
        lines.Developer(std::string("VPN Service: ") + what + addCommand);
    });
}

}  // namespace

bool RouteServerAndDns(VpnService& session, bool verbose) {
    const Lines lines{verbose};
    // The host comes from the session's Xray configuration text, before any resolution.
    const std::string host = xrayconfig::ExtractServerAddress(session.configText);
    if (host.empty()) {
        lines.Log("WARNING: could not extract server address from config");
        lines.Developer("VPN Service: WARNING - Could not extract server address from config");
        return false;
    }
    lines.Developer("VPN Service: Extracting server address: " + host);
    const std::vector<std::string> addresses = routing::ResolveIPv4(host);
    if (addresses.empty()) {
        lines.Log("ERROR: could not resolve VPN server address: " + host);
        lines.Developer("VPN Service: ERROR - Could not resolve server address");
        return false;
    }
    lines.Developer("VPN Service: Resolved server to " + std::to_string(addresses.size()) +
                    " IPv4 address(es)");
    const std::string gateway = routing::FindPhysicalGateway();
    if (gateway.empty()) {
        lines.Log("ERROR: could not detect physical gateway (bypass routes skipped)");
        lines.Developer("VPN Service: ERROR - Could not find default gateway for bypass route");
        // With no gateway found now, the result is still true when a gateway is already stored in
        // the session; no server or DNS routes are added in that case.
        return !session.routes.physicalGateway.empty();
    }

    routing::SessionRoutes& routes = session.routes;
    routes.physicalGateway = gateway;
    lines.Log("Physical gateway: " + gateway);
    lines.Developer("VPN Service: Default gateway: " + gateway);
    // The first resolved address becomes primary: for [A, B, C] all three get a route, and B and C
    // are appended to bypassAddresses.
    routes.primaryServerAddress = addresses.front();
    for (const std::string& address : addresses) {
        RouteHost(address, gateway, lines, "Adding bypass route: ");
        if (address != routes.primaryServerAddress) {
            routes.bypassAddresses.push_back(address);
        }
    }
    // Each DNS server from the session's configured list gets a host route through the same
    // gateway, logged under its own label.
    for (const std::string& dns : xrayconfig::GetDnsServerList(session.configuredDnsServers)) {
        RouteHost(dns, gateway, lines, "Adding DNS bypass route: ");
    }
    return true;
}

void RouteFurtherBypasses(VpnService& session, bool warnWithoutPanel) {
    // Order is panel host, direct domains, LAN subnets, then proxy sharing; a missing panel host
    // is at most warned about and never stops the rest.
    if (!session.metadata.panelHost.empty()) {
        routing::AddHostBypassRoutes(session.routes, session.metadata.panelHost);
    } else if (warnWithoutPanel) {
        WriteTunnelLog(
            "WARNING: panelHost missing from tarnvelMeta \xE2\x80\x94 panel may loop via TUN");
    }
    for (const std::string& domain : session.metadata.directDomains) {
        routing::AddHostBypassRoutes(session.routes, domain);
    }
    routing::AddLanBypassRoutes(session.routes, session.metadata.bypassSubnets);
    split::OpenProxySharing(session.metadata.shareProxyPorts);
}

}  // namespace tarnvel
