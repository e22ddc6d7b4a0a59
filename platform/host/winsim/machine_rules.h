#pragma once
// Windows' own rules over the emulated machine: interface indexes and LUIDs,
// the routes an address brings with it, adapters coming and going, the sorted
// route table, the best route, and objects that end with their process.

#include <cstdint>
#include <vector>

#include "platform/host/winsim/machine_state.h"
#include "platform/ip_helper.h"

namespace tarnvel::platform::winsim {

// Route metric of on-link, host and broadcast routes.
inline constexpr std::uint32_t kOnLinkRouteMetric = 256;

// The interface metric in effect: the set one, or while it is automatic the
// one Windows derives from the link speed (Wi-Fi 35, Ethernet 25, Wintun 5,
// loopback 75).
std::uint32_t InterfaceMetric(const Adapter& adapter);

// Adds an adapter with the next free interface index and a LUID of its type
// (NET_LUID: interface type in bits 48-63, a running index in bits 24-47).
Adapter& AddAdapter(MachineState& machine, Adapter adapter);

// Replaces the adapter's IPv4 addresses, with the subnet, host, broadcast and
// multicast routes Windows adds and removes for each.
void SetIpv4Addresses(MachineState& machine, Adapter& adapter, std::vector<Ipv4Prefix> addresses);

// Removes one IPv4 address and its system routes. False when it is absent.
bool RemoveIpv4Address(MachineState& machine, Adapter& adapter, Ipv4Address address);

// An adapter that leaves the system loses its routes and addresses; one that
// comes back is listed again.
void SetPresent(MachineState& machine, Adapter& adapter, bool present);

// GetIpForwardTable with ordering on: destination, mask, origin, next hop,
// interface. Routes of adapters that are not present are not listed; the
// metric is the route metric plus the interface metric.
std::vector<Ipv4RouteRow> SortedIpv4Table(const MachineState& machine);

// GetBestRoute: among routes of adapters that are up, the longest prefix,
// then the lowest metric, then the first in table order.
BestRouteResult BestIpv4Route(const MachineState& machine, Ipv4Address destination);

// Removes a WFP session with the objects it owns when it is dynamic.
void RemoveWfpSession(MachineState& machine, std::uint64_t sessionId);

// Drops whatever belonged to processes that have ended: dynamic WFP
// sessions with their objects, Wintun handles (an adapter without handles
// leaves the system) and tun2socks bridges. True when something changed.
bool DropObjectsOfEndedProcesses(MachineState& machine);

// Wintun adapters are present exactly while a handle is open.
void UpdateWintunPresence(MachineState& machine);

}  // namespace tarnvel::platform::winsim
