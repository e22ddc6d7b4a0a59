// The IP Helper port over the emulated machine.

#include "platform/ip_helper.h"

#include <algorithm>

#include "platform/host/winsim/machine_rules.h"
#include "platform/host/winsim/machine_store.h"

namespace tarnvel::platform {
namespace {

// Returned when no present adapter, address or route matches; each write then leaves the machine
// unchanged.
constexpr std::uint32_t kErrorNotFound = 1168;  // ERROR_NOT_FOUND

// operUp and the DNS list are derived rather than stored: an adapter that takes DNS from DHCP
// while DHCP is off reports no servers.
AdapterInfo Describe(const winsim::Adapter& adapter) {
    AdapterInfo info;
    info.friendlyName = adapter.name;
    info.ifIndex = adapter.ifIndex;
    info.luid = adapter.luid;
    info.type = adapter.type;
    info.operUp = adapter.operUp();
    info.dhcpEnabled = adapter.dhcpEnabled;
    info.ipv4Addresses = adapter.ipv4Addresses;
    info.ipv6Addresses = adapter.ipv6Addresses;
    info.ipv4DnsServers = adapter.EffectiveDnsServers();
    return info;
}

}  // namespace

std::optional<std::vector<AdapterInfo>> ListAdapters() {
    winsim::MachineState machine = winsim::ReadMachine();
    std::vector<AdapterInfo> adapters;
    for (const winsim::Adapter& adapter : machine.adapters) {
        // Adapters that have left the system, such as a Wintun adapter without an open handle, are
        // not listed.
        if (adapter.present) {
            adapters.push_back(Describe(adapter));
        }
    }
    return adapters;
}

// Always returns a table, never nullopt; rows come in the GetIpForwardTable ordering with
// effective metrics.
std::optional<std::vector<Ipv4RouteRow>> ReadIpv4RouteTable() {
    return winsim::SortedIpv4Table(winsim::ReadMachine());
}

std::uint32_t DeleteIpv4Route(const Ipv4RouteRow& row) {
    std::uint32_t status = kErrorNotFound;
    winsim::UpdateMachine([&](winsim::MachineState& machine) {
        // A match needs destination, mask, next hop and interface to agree; metric and origin are
        // ignored, so system routes can be deleted too, and only the first match is removed.
        auto found = std::find_if(
            machine.ipv4Routes.begin(), machine.ipv4Routes.end(),
            [&](const winsim::Ipv4Route& route) {
                const winsim::Adapter* adapter = machine.FindAdapter(route.ifIndex);
                return adapter != nullptr && adapter->present &&
                       route.destination == row.destination && route.mask == row.mask &&
                       route.nextHop == row.nextHop && route.ifIndex == row.ifIndex;
            });
        if (found == machine.ipv4Routes.end()) {
            return false;
        }
        machine.ipv4Routes.erase(found);
        status = 0;
        return true;
    });
    return status;
}

// Reads a fresh snapshot on each call; status 1231 means no route of an up adapter matches.
BestRouteResult FindBestIpv4Route(Ipv4Address destination) {
    return winsim::BestIpv4Route(winsim::ReadMachine(), destination);
}

std::optional<IpInterfaceRow> ReadIpv4Interface(std::uint32_t ifIndex) {
    winsim::MachineState machine = winsim::ReadMachine();
    const winsim::Adapter* adapter = machine.FindAdapter(ifIndex);
    if (adapter == nullptr || !adapter->present) {
        return std::nullopt;
    }
    // The metric reads as the one in effect, also while it is automatic.
    IpInterfaceRow row;
    row.ifIndex = ifIndex;
    row.useAutomaticMetric = adapter->automaticMetric;
    row.metric = winsim::InterfaceMetric(*adapter);
    return row;
}

std::uint32_t WriteIpv4Interface(const IpInterfaceRow& row) {
    std::uint32_t status = kErrorNotFound;
    winsim::UpdateMachine([&](winsim::MachineState& machine) {
        winsim::Adapter* adapter = machine.FindAdapter(row.ifIndex);
        if (adapter == nullptr || !adapter->present) {
            return false;
        }
        // Switching to automatic keeps the stored interfaceMetric, which InterfaceMetric then
        // ignores; a set metric is written only with automatic off.
        adapter->automaticMetric = row.useAutomaticMetric;
        if (!row.useAutomaticMetric) {
            adapter->interfaceMetric = row.metric;
        }
        status = 0;
        return true;
    });
    return status;
}

std::uint32_t DeleteIpv4UnicastAddress(std::uint64_t luid, std::uint32_t ifIndex,
                                       Ipv4Address address) {
    std::uint32_t status = kErrorNotFound;
    winsim::UpdateMachine([&](winsim::MachineState& machine) {
        winsim::Adapter* adapter = machine.FindAdapter(ifIndex);
        // The LUID must belong to the adapter at ifIndex; a mismatch counts as not found.
        if (adapter == nullptr || !adapter->present || adapter->luid != luid ||
            !winsim::RemoveIpv4Address(machine, *adapter, address)) {
            return false;
        }
        status = 0;
        return true;
    });
    return status;
}

std::optional<std::vector<Ipv6RouteRow>> ReadIpv6RouteTable() {
    winsim::MachineState machine = winsim::ReadMachine();
    std::vector<Ipv6RouteRow> rows;
    // Rows keep the stored order and omit the next hop; routes of adapters not present are
    // skipped, as in the IPv4 table.
    for (const winsim::Ipv6Route& route : machine.ipv6Routes) {
        const winsim::Adapter* adapter = machine.FindAdapter(route.ifIndex);
        if (adapter != nullptr && adapter->present) {
            rows.push_back(Ipv6RouteRow{route.prefix, route.prefixLength, route.ifIndex});
        }
    }
    return rows;
}

}  // namespace tarnvel::platform
