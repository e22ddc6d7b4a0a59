/*
 * Applies the Windows behaviour the emulation copies to a MachineState value handed in by the
 * caller. Address changes go through SetIpv4Addresses or RemoveIpv4Address, which add or drop the
 * system routes each address brings, recognised by that address as next hop. SetPresent and
 * UpdateWintunPresence strip an adapter of its routes and addresses when it leaves.
 * SortedIpv4Table builds the listed table with effective metrics, BestIpv4Route picks from it, and
 * DropObjectsOfEndedProcesses removes WFP sessions, Wintun handles and bridges whose owner is no
 * longer alive.
 */
#include "platform/host/winsim/machine_rules.h"

#include <algorithm>
#include <tuple>

#include "platform/host/winsim/process_identity.h"

namespace tarnvel::platform::winsim {
namespace {

constexpr Ipv4Address kMulticastPrefix = 0xE0000000;  // 224.0.0.0/4
constexpr Ipv4Address kLimitedBroadcast = 0xFFFFFFFF;

// Interface metric Windows picks from the link speed when the metric is
// automatic.
std::uint32_t AutomaticMetric(AdapterType type) {
    // Ethernet and any type not listed fall through to 25.
    switch (type) {
        case AdapterType::SoftwareLoopback:
            return 75;
        case AdapterType::Wifi:
            return 35;
        case AdapterType::Tunnel:
            return 5;  // Wintun reports 100 Gbit/s
        case AdapterType::Ethernet:
            break;
    }
    return 25;
}

// MIB_IPPROTO_LOCAL (2) sorts before MIB_IPPROTO_NETMGMT (3).
int ProtocolRank(RouteOrigin origin) {
    // Manual and DHCP routes share rank 3, so between them only the later sort keys decide.
    return origin == RouteOrigin::System ? 2 : 3;
}

void AddSystemRoute(MachineState& machine, std::uint32_t ifIndex, Ipv4Address destination,
                    Ipv4Address mask, Ipv4Address nextHop) {
    // A route with the same interface, destination and mask is left as it is, so when two
    // addresses share a subnet the shared routes keep the first address as next hop.
    for (const Ipv4Route& route : machine.ipv4Routes) {
        if (route.ifIndex == ifIndex && route.destination == destination && route.mask == mask) {
            return;
        }
    }
    machine.ipv4Routes.push_back(
        Ipv4Route{destination, mask, nextHop, ifIndex, kOnLinkRouteMetric, RouteOrigin::System});
}

void RemoveRoutesOf(MachineState& machine, std::uint32_t ifIndex) {
    std::erase_if(machine.ipv4Routes,
                  [&](const Ipv4Route& route) { return route.ifIndex == ifIndex; });
    std::erase_if(machine.ipv6Routes,
                  [&](const Ipv6Route& route) { return route.ifIndex == ifIndex; });
}

void AddConnectedRoutes(MachineState& machine, const Adapter& adapter, const Ipv4Prefix& prefix) {
    Ipv4Address mask = PrefixMask(prefix.prefixLength);
    Ipv4Address address = prefix.address;
    if (prefix.prefixLength < 32) {
        AddSystemRoute(machine, adapter.ifIndex, address & mask, mask, address);
        AddSystemRoute(machine, adapter.ifIndex, address | ~mask, 0xFFFFFFFF, address);
    }
    AddSystemRoute(machine, adapter.ifIndex, address, 0xFFFFFFFF, address);
    AddSystemRoute(machine, adapter.ifIndex, kMulticastPrefix, PrefixMask(4), address);
    AddSystemRoute(machine, adapter.ifIndex, kLimitedBroadcast, 0xFFFFFFFF, address);
}

// Removes the system routes whose next hop is the address (those it brought).
void RemoveConnectedRoutes(MachineState& machine, std::uint32_t ifIndex, Ipv4Address address) {
    std::erase_if(machine.ipv4Routes, [&](const Ipv4Route& route) {
        return route.ifIndex == ifIndex && route.origin == RouteOrigin::System &&
               route.nextHop == address;
    });
}

}  // namespace

std::uint32_t InterfaceMetric(const Adapter& adapter) {
    return adapter.automaticMetric ? AutomaticMetric(adapter.type) : adapter.interfaceMetric;
}

Adapter& AddAdapter(MachineState& machine, Adapter adapter) {
    if (adapter.ifIndex == 0) {
        // Zero asks for a generated index; an ifIndex given by the caller does not advance the
        // counter.
        adapter.ifIndex = machine.nextIfIndex++;
    }
    if (adapter.luid == 0) {
        // The running index is cut to 24 bits; the first one, 32769, lands as 0x8001 in bits 24 to
        // 47.
        adapter.luid = (static_cast<std::uint64_t>(adapter.type) << 48) |
                       ((machine.nextLuidIndex++ & 0xFFFFFF) << 24);
    }
    // Addresses are taken out and applied after the adapter is stored, so their routes are made
    // for the stored adapter; an adapter added as not present keeps no addresses at all.
    std::vector<Ipv4Prefix> addresses = std::move(adapter.ipv4Addresses);
    adapter.ipv4Addresses.clear();
    machine.adapters.push_back(std::move(adapter));
    Adapter& added = machine.adapters.back();
    if (added.present) {
        SetIpv4Addresses(machine, added, std::move(addresses));
    }
    // The reference points into machine.adapters and is invalidated when another adapter is added.
    return added;
}

void SetIpv4Addresses(MachineState& machine, Adapter& adapter, std::vector<Ipv4Prefix> addresses) {
    // Old routes go before new ones are added; in the other order AddSystemRoute would skip a
    // route already there and the removal would then delete it when an address is set again.
    for (const Ipv4Prefix& old : adapter.ipv4Addresses) {
        RemoveConnectedRoutes(machine, adapter.ifIndex, old.address);
    }
    adapter.ipv4Addresses = std::move(addresses);
    for (const Ipv4Prefix& prefix : adapter.ipv4Addresses) {
        AddConnectedRoutes(machine, adapter, prefix);
    }
}

bool RemoveIpv4Address(MachineState& machine, Adapter& adapter, Ipv4Address address) {
    auto found = std::find_if(adapter.ipv4Addresses.begin(), adapter.ipv4Addresses.end(),
                              [&](const Ipv4Prefix& prefix) { return prefix.address == address; });
    if (found == adapter.ipv4Addresses.end()) {
        return false;
    }
    adapter.ipv4Addresses.erase(found);
    RemoveConnectedRoutes(machine, adapter.ifIndex, address);
    // Routes through a gateway that is no longer on-link stay, as on Windows.
    return true;
}

void SetPresent(MachineState& machine, Adapter& adapter, bool present) {
    if (adapter.present == present) {
        return;
    }
    adapter.present = present;
    // Coming back restores neither addresses nor routes; they have to be set again.
    if (!present) {
        RemoveRoutesOf(machine, adapter.ifIndex);
        adapter.ipv4Addresses.clear();
        adapter.ipv6Addresses.clear();
    }
}

std::vector<Ipv4RouteRow> SortedIpv4Table(const MachineState& machine) {
    struct Keyed {
        Ipv4RouteRow row;
        int protocol;
    };
    std::vector<Keyed> rows;
    for (const Ipv4Route& route : machine.ipv4Routes) {
        const Adapter* adapter = machine.FindAdapter(route.ifIndex);
        if (adapter == nullptr || !adapter->present) {
            continue;
        }
        // Example: an on-link route (256) on an Ethernet adapter with an automatic metric lists
        // with metric 281.
        rows.push_back({Ipv4RouteRow{route.destination, route.mask, route.nextHop, route.ifIndex,
                                     route.routeMetric + InterfaceMetric(*adapter)},
                        ProtocolRank(route.origin)});
    }
    // stable_sort keeps rows that are equal in every key, such as duplicate manual routes, in
    // stored order, which gives BestIpv4Route its last tie-break.
    std::stable_sort(rows.begin(), rows.end(), [](const Keyed& a, const Keyed& b) {
        return std::tie(a.row.destination, a.row.mask, a.protocol, a.row.nextHop, a.row.ifIndex) <
               std::tie(b.row.destination, b.row.mask, b.protocol, b.row.nextHop, b.row.ifIndex);
    });
    std::vector<Ipv4RouteRow> table;
    table.reserve(rows.size());
    for (const Keyed& keyed : rows) {
        table.push_back(keyed.row);
    }
    return table;
}

BestRouteResult BestIpv4Route(const MachineState& machine, Ipv4Address destination) {
    const Ipv4RouteRow* best = nullptr;
    std::vector<Ipv4RouteRow> table = SortedIpv4Table(machine);
    for (const Ipv4RouteRow& row : table) {
        const Adapter* adapter = machine.FindAdapter(row.ifIndex);
        // Unlike the table, this also skips present adapters that are disabled or have no media.
        if (adapter == nullptr || !adapter->operUp() ||
            (destination & row.mask) != row.destination) {
            continue;
        }
        if (best == nullptr || row.mask > best->mask ||
            (row.mask == best->mask && row.metric < best->metric)) {
            best = &row;
        }
    }
    if (best == nullptr) {
        return BestRouteResult{1231, {}};  // ERROR_NETWORK_UNREACHABLE
    }
    // best points into the local table, so the row is copied out before the table goes away.
    return BestRouteResult{0, *best};
}

void RemoveWfpSession(MachineState& machine, std::uint64_t sessionId) {
    std::erase_if(machine.wfpSessions,
                  [&](const WfpSessionRecord& session) { return session.id == sessionId; });
    std::erase_if(machine.wfpFilters,
                  [&](const WfpFilterRecord& filter) { return filter.session == sessionId; });
    std::erase_if(machine.wfpSublayers,
                  [&](const WfpSublayerRecord& sublayer) { return sublayer.session == sessionId; });
    std::erase_if(machine.wfpProviders,
                  [&](const WfpProviderRecord& provider) { return provider.session == sessionId; });
}

void UpdateWintunPresence(MachineState& machine) {
    for (Adapter& adapter : machine.adapters) {
        if (adapter.type != AdapterType::Tunnel || adapter.physical) {
            continue;
        }
        bool held = std::any_of(
            machine.wintunHandles.begin(), machine.wintunHandles.end(),
            [&](const WintunHandleRecord& handle) { return handle.ifIndex == adapter.ifIndex; });
        // Losing the last handle strips the adapter of its routes and addresses through
        // SetPresent.
        SetPresent(machine, adapter, held);
    }
}

bool DropObjectsOfEndedProcesses(MachineState& machine) {
    bool changed = false;
    std::vector<std::uint64_t> ended;
    // Ids are collected first because RemoveWfpSession erases from wfpSessions, which must not
    // change while this loop iterates it.
    for (const WfpSessionRecord& session : machine.wfpSessions) {
        if (!IsAlive(session.owner)) {
            ended.push_back(session.id);
        }
    }
    for (std::uint64_t id : ended) {
        RemoveWfpSession(machine, id);
        changed = true;
    }
    std::size_t handles = machine.wintunHandles.size();
    std::erase_if(machine.wintunHandles,
                  [](const WintunHandleRecord& handle) { return !IsAlive(handle.owner); });
    // Presence is recomputed only when a handle was actually dropped.
    if (handles != machine.wintunHandles.size()) {
        UpdateWintunPresence(machine);
        changed = true;
    }
    std::size_t bridges = machine.bridges.size();
    std::erase_if(machine.bridges,
                  [](const BridgeRecord& bridge) { return !IsAlive(bridge.owner); });
    return changed || bridges != machine.bridges.size();
}

}  // namespace tarnvel::platform::winsim
