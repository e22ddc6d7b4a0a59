#pragma once
// The IP Helper reads and writes the service makes: adapters, the IPv4 route
// table, the best route, IPv4 interface rows, unicast addresses and IPv6
// routes. Reads answer empty when the underlying call fails; writes answer
// the Win32 status (0 = success).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/network_types.h"

namespace tarnvel::platform {

// IF_TYPE_* values the service tells apart.
enum class AdapterType : std::uint32_t {
    Ethernet = 6,           // IF_TYPE_ETHERNET_CSMACD
    SoftwareLoopback = 24,  // IF_TYPE_SOFTWARE_LOOPBACK
    Tunnel = 53,            // IF_TYPE_PROP_VIRTUAL: Wintun adapters
    Wifi = 71,              // IF_TYPE_IEEE80211
};

struct Ipv4Prefix {
    Ipv4Address address = 0;
    unsigned prefixLength = 0;
};

// One adapter of GetAdaptersAddresses.
struct AdapterInfo {
    std::string friendlyName;  // UTF-8
    std::uint32_t ifIndex = 0;
    std::uint64_t luid = 0;
    AdapterType type = AdapterType::Ethernet;
    bool operUp = false;       // OperStatus == IfOperStatusUp
    bool dhcpEnabled = false;  // IP_ADAPTER_DHCP_ENABLED
    std::vector<Ipv4Prefix> ipv4Addresses;
    std::vector<std::string> ipv6Addresses;
    std::vector<Ipv4Address> ipv4DnsServers;  // in adapter order
};

// GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_INCLUDE_ALL_INTERFACES ...): every
// adapter that is present, in the system's order. Empty on failure.
std::optional<std::vector<AdapterInfo>> ListAdapters();

// One row of the IPv4 route table (MIB_IPFORWARDROW). `metric` is
// dwForwardMetric1: the route metric plus the interface metric.
struct Ipv4RouteRow {
    Ipv4Address destination = 0;
    Ipv4Address mask = 0;
    Ipv4Address nextHop = 0;  // the interface's own address for on-link routes
    std::uint32_t ifIndex = 0;
    std::uint32_t metric = 0;
};

// GetIpForwardTable with ordering on. Empty on failure.
std::optional<std::vector<Ipv4RouteRow>> ReadIpv4RouteTable();

// DeleteIpForwardEntry with a row as read (matched on destination, mask, next
// hop and interface). 0, or ERROR_NOT_FOUND (1168).
std::uint32_t DeleteIpv4Route(const Ipv4RouteRow& row);

struct BestRouteResult {
    std::uint32_t status = 0;  // 0, or e.g. ERROR_NETWORK_UNREACHABLE (1231)
    Ipv4RouteRow route;
};

// GetBestRoute(destination, source 0): longest prefix, then lowest metric,
// then the first row of the sorted table.
BestRouteResult FindBestIpv4Route(Ipv4Address destination);

// The IPv4 row of an interface (MIB_IPINTERFACE_ROW).
struct IpInterfaceRow {
    std::uint32_t ifIndex = 0;
    std::uint32_t metric = 0;
    bool useAutomaticMetric = true;
};

// InitializeIpInterfaceEntry + GetIpInterfaceEntry(AF_INET). Empty when the
// interface does not exist.
std::optional<IpInterfaceRow> ReadIpv4Interface(std::uint32_t ifIndex);

// SetIpInterfaceEntry(AF_INET): metric and automatic-metric flag. 0, or
// ERROR_NOT_FOUND (1168).
std::uint32_t WriteIpv4Interface(const IpInterfaceRow& row);

// DeleteUnicastIpAddressEntry for an IPv4 address on the interface with that
// LUID and index. 0, or ERROR_NOT_FOUND (1168).
std::uint32_t DeleteIpv4UnicastAddress(std::uint64_t luid, std::uint32_t ifIndex,
                                       Ipv4Address address);

// One IPv6 row of GetIpForwardTable2(AF_INET6).
struct Ipv6RouteRow {
    std::string prefix;  // "::" for a default route
    unsigned prefixLength = 0;
    std::uint32_t ifIndex = 0;
};

// GetIpForwardTable2(AF_INET6). Empty on failure.
std::optional<std::vector<Ipv6RouteRow>> ReadIpv6RouteTable();

}  // namespace tarnvel::platform
