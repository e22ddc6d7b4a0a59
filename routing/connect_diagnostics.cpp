/*
 * Gathers the connect-time checks into one log block: LogConnectDiagnostics calls the adapter,
 * address and default-route checks from default_route and tunnel_interface, then its own
 * best-route probe, IPv6 scan and IPv4 default-route dump, writing one "diag:" line per check
 * through WriteTunnelLog. Each check rereads system state when called, so the checks share nothing
 * and their order only sets the order of the log lines.
 */
#include "routing/connect_diagnostics.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "log/tunnel_log.h"
#include "platform/ip_helper.h"
#include "platform/network_types.h"
#include "routing/default_route.h"
#include "routing/tunnel_interface.h"
#include "wintun/tunnel_adapter_name.h"

namespace tarnvel::routing {
namespace {

constexpr platform::Ipv4Address kProbeDestination = 0x01000001;  // 1.0.0.1

std::string YesNo(bool value) {
    return value ? "yes" : "no";
}

}  // namespace

bool TunnelAdapterListed() {
    return !wintun::FindTunnelAdapterName().empty();
}

bool TunnelBestRoute() {
    // The index is read before the route query; an index of 0 (no tunnel adapter found) makes the
    // interface test fail, so only the next-hop test can then succeed.
    const std::uint32_t tunnelIfIndex = FindTunnelInterfaceIndex();
    const platform::BestRouteResult best = platform::FindBestIpv4Route(kProbeDestination);
    // A nonzero status means the query failed; the probe then reports not via the tunnel, even
    // though the default_metric_wins line logged just before may say yes.
    if (best.status != 0) {
        WriteTunnelLog("diag: GetBestRoute(1.0.0.1) failed err=" + std::to_string(best.status) +
                       " (ignored if table metric wins)");
        return false;
    }
    WriteTunnelLog("diag: best_route 1.0.0.1 via " + platform::FormatIpv4(best.route.nextHop) +
                   " if=" + std::to_string(best.route.ifIndex) +
                   " metric=" + std::to_string(best.route.metric));
    // Either test suffices: a route on the tunnel interface with another next hop still counts,
    // and so does a next hop of the tunnel gateway on any interface.
    return (tunnelIfIndex != 0 && best.route.ifIndex == tunnelIfIndex) ||
           best.route.nextHop == kTunnelGatewayValue;
}

bool IPv6DefaultRoutePresent() {
    std::optional<std::vector<platform::Ipv6RouteRow>> table = platform::ReadIpv6RouteTable();
    // An unreadable IPv6 table gives false, the same as a table with no prefix-length 0 row.
    return table &&
           std::any_of(table->begin(), table->end(),
                       [](const platform::Ipv6RouteRow& row) { return row.prefixLength == 0; });
}

void LogDefaultRoutes() {
    std::optional<std::vector<platform::Ipv4RouteRow>> table = platform::ReadIpv4RouteTable();
    if (!table) {
        WriteTunnelLog("diag: GetIpForwardTable failed");
        return;
    }
    std::size_t count = 0;
    for (const platform::Ipv4RouteRow& row : *table) {
        if (row.destination != 0 || row.mask != 0) {
            continue;
        }
        WriteTunnelLog("diag: IPv4 default via " + platform::FormatIpv4(row.nextHop) + " if=" +
                       std::to_string(row.ifIndex) + " metric=" + std::to_string(row.metric));
        ++count;
    }
    // The count line is written even when it is 0, so a missing default route still shows in the
    // log.
    WriteTunnelLog("diag: IPv4 default route count=" + std::to_string(count));
}

void LogConnectDiagnostics(const std::string& physicalGateway, const std::string& serverAddress) {
    WriteTunnelLog("=== connect diagnostics begin ===");
    WriteTunnelLog("diag: adapter_listed=" + YesNo(TunnelAdapterListed()));
    WriteTunnelLog("diag: adapter_ip_10.0.85.2=" + YesNo(TunnelAddressPresent()));
    WriteTunnelLog("diag: default_listed_Tarnvel=" + YesNo(TunnelDefaultRoutePresent()));
    WriteTunnelLog("diag: default_metric_wins=" + YesNo(TunnelDefaultRouteWins()));
    // TunnelBestRoute writes its own "diag: best_route" or failure line before this yes/no summary
    // line.
    const bool bestViaTunnel = TunnelBestRoute();
    WriteTunnelLog("diag: best_route_via_Tarnvel=" + YesNo(bestViaTunnel));
    WriteTunnelLog("diag: ipv6_default_present=" + YesNo(IPv6DefaultRoutePresent()));
    WriteTunnelLog("diag: physical_gateway=" +
                   (physicalGateway.empty() ? std::string("(empty)") : physicalGateway));
    // The server line is left out when no server address was resolved.
    if (!serverAddress.empty()) {
        WriteTunnelLog("diag: server_bypass_ip=" + serverAddress);
    }
    LogDefaultRoutes();
    WriteTunnelLog("=== connect diagnostics end ===");
}

}  // namespace tarnvel::routing
