/*
 * Reads the IPv4 route table and adapter list through the platform layer and decides which rows
 * belong to the tunnel: a default route counts when its next hop is the tunnel gateway or it lies
 * on the index FindTunnelInterfaceIndex returns. The presence and metric checks serve the connect
 * sequence and diagnostics, while DropTunnelDefaultRoutes, ClearTunnelAddress and DeleteHostRoutes
 * undo a session's routing. No state is kept between calls: each function reads a fresh table or
 * adapter list, and a failure to read makes it return without changing anything.
 */
#include "routing/default_route.h"

#include <algorithm>
#include <optional>

#include "log/tunnel_log.h"
#include "platform/network_types.h"
#include "routing/tunnel_interface.h"
#include "vpn/hidden_command.h"
#include "wintun/tunnel_adapter_name.h"

namespace tarnvel::routing {
namespace {

constexpr std::uint32_t kEnableLimitMs = 10000;
constexpr std::uint32_t kRouteCommandLimitMs = 15000;
// Host routes are matched by this exact mask, so a subnet route to the same destination is left in
// place.
constexpr platform::Ipv4Address kHostMask = 0xFFFFFFFFu;

bool IsDefaultRoute(const platform::Ipv4RouteRow& row) {
    return row.destination == 0 && row.mask == 0;
}

bool AnyTunnelDefaultRoute(const std::vector<platform::Ipv4RouteRow>& table,
                           std::uint32_t tunnelIfIndex) {
    return std::any_of(table.begin(), table.end(), [&](const platform::Ipv4RouteRow& row) {
        return IsTunnelDefaultRoute(row, tunnelIfIndex);
    });
}

}  // namespace

bool IsTunnelDefaultRoute(const platform::Ipv4RouteRow& row, std::uint32_t tunnelIfIndex) {
    // The next-hop test works with no tunnel adapter at all; an index of 0 means none was found,
    // and the interface test is then skipped so rows are never matched against it.
    return IsDefaultRoute(row) && (row.nextHop == kTunnelGatewayValue ||
                                   (tunnelIfIndex != 0 && row.ifIndex == tunnelIfIndex));
}

bool TunnelDefaultRouteWinsIn(const std::vector<platform::Ipv4RouteRow>& table,
                              std::uint32_t tunnelIfIndex) {
    // Both minimums start empty and value_or seeds each with the first qualifying row's own
    // metric, so no sentinel value is needed.
    std::optional<std::uint32_t> lowestAll;
    std::optional<std::uint32_t> lowestTunnel;
    for (const platform::Ipv4RouteRow& row : table) {
        if (!IsDefaultRoute(row)) {
            continue;
        }
        lowestAll = std::min(lowestAll.value_or(row.metric), row.metric);
        if (IsTunnelDefaultRoute(row, tunnelIfIndex)) {
            lowestTunnel = std::min(lowestTunnel.value_or(row.metric), row.metric);
        }
    }
    // lowestAll is always set when lowestTunnel is, because every tunnel row is also a default
    // row; e.g. tunnel metric 5 against physical 5 gives true, against physical 4 gives false.
    return lowestTunnel.has_value() && *lowestTunnel <= *lowestAll;
}

void EnableTunnelAdapter() {
    // The adapter is looked up by name on each call; without one the netsh command is not run.
    const std::string adapter = wintun::FindTunnelAdapterName();
    if (adapter.empty()) {
        return;
    }
    RunHiddenCommand("netsh interface set interface name=\"" + adapter + "\" admin=ENABLED",
                     kEnableLimitMs, true);
}

bool TunnelAddressPresent() {
    std::optional<std::vector<platform::AdapterInfo>> adapters = platform::ListAdapters();
    if (!adapters) {
        return false;
    }
    for (const platform::AdapterInfo& adapter : *adapters) {
        // Only adapters passing the tunnel name rule are searched, so the tunnel address held by
        // any other adapter does not count.
        if (!wintun::IsTunnelAdapterName(adapter.friendlyName)) {
            continue;
        }
        for (const platform::Ipv4Prefix& prefix : adapter.ipv4Addresses) {
            if (prefix.address == kTunnelAddressValue) {
                return true;
            }
        }
    }
    return false;
}

bool TunnelDefaultRoutePresent() {
    std::optional<std::vector<platform::Ipv4RouteRow>> table = platform::ReadIpv4RouteTable();
    return table && AnyTunnelDefaultRoute(*table, FindTunnelInterfaceIndex());
}

bool TunnelDefaultRouteWins() {
    std::optional<std::vector<platform::Ipv4RouteRow>> table = platform::ReadIpv4RouteTable();
    return table && TunnelDefaultRouteWinsIn(*table, FindTunnelInterfaceIndex());
}

int DropTunnelDefaultRoutes() {
    std::optional<std::vector<platform::Ipv4RouteRow>> table = platform::ReadIpv4RouteTable();
    if (!table) {
        return 0;
    }
    const std::uint32_t tunnelIfIndex = FindTunnelInterfaceIndex();
    int dropped = 0;
    for (const platform::Ipv4RouteRow& row : *table) {
        // A row is counted only when the API delete returns 0; a failed delete is neither counted
        // nor retried.
        if (IsTunnelDefaultRoute(row, tunnelIfIndex) && platform::DeleteIpv4Route(row) == 0) {
            ++dropped;
        }
    }
    // The route command runs after the API pass whatever that pass removed, matching by gateway
    // alone; its outcome does not change the returned count.
    RunHiddenCommand(std::string("route DELETE 0.0.0.0 MASK 0.0.0.0 ") + kTunnelGateway,
                     kRouteCommandLimitMs, false);
    if (dropped > 0) {
        WriteTunnelLog("fast-disconnect: dropped " + std::to_string(dropped) +
                       " Tarnvel default route(s)");
    }
    return dropped;
}

bool ClearTunnelAddress() {
    std::optional<std::vector<platform::AdapterInfo>> adapters = platform::ListAdapters();
    if (!adapters) {
        return false;
    }
    bool cleared = false;
    for (const platform::AdapterInfo& adapter : *adapters) {
        if (!wintun::IsTunnelAdapterName(adapter.friendlyName)) {
            continue;
        }
        for (const platform::Ipv4Prefix& prefix : adapter.ipv4Addresses) {
            // Each matching prefix is deleted through the adapter's LUID and index; cleared turns
            // true on the first success and stays true when a later deletion fails.
            if (prefix.address == kTunnelAddressValue &&
                platform::DeleteIpv4UnicastAddress(adapter.luid, adapter.ifIndex, prefix.address) ==
                    0) {
                WriteTunnelLog(std::string("fast-disconnect: cleared Tarnvel address ") +
                               kTunnelAddress);
                cleared = true;
            }
        }
    }
    return cleared;
}

void DeleteHostRoutes(const std::vector<std::string>& addresses) {
    std::vector<platform::Ipv4Address> targets;
    for (const std::string& text : addresses) {
        // Non-IPv4 strings are dropped here, and duplicates are harmless since each route row is
        // visited once.
        if (std::optional<platform::Ipv4Address> address = platform::ParseIpv4(text)) {
            targets.push_back(*address);
        }
    }
    // With no usable address the route table is never read.
    if (targets.empty()) {
        return;
    }
    std::optional<std::vector<platform::Ipv4RouteRow>> table = platform::ReadIpv4RouteTable();
    if (!table) {
        return;
    }
    // The table is a snapshot read once; each matching host row is deleted whatever its gateway or
    // interface, and delete failures are ignored.
    for (const platform::Ipv4RouteRow& row : *table) {
        if (row.mask == kHostMask &&
            std::find(targets.begin(), targets.end(), row.destination) != targets.end()) {
            platform::DeleteIpv4Route(row);
        }
    }
}

}  // namespace tarnvel::routing
