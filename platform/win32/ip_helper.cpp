// The IP Helper port over iphlpapi. Rows hold addresses in network byte
// order; the port speaks host byte order.

#include "platform/ip_helper.h"

// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/win32/windows_api.h"

#include <iphlpapi.h>
#include <netioapi.h>

#include <cstring>
#include <memory>

#include "platform/win32/wide_text.h"

namespace tarnvel::platform {
namespace {

Ipv4Address FromNetwork(DWORD value) {
    return ntohl(value);
}

// A failed conversion yields an empty string rather than no entry, so the caller still pushes one
// item per address.
std::string Ipv6Text(const IN6_ADDR& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET6, &address, text, sizeof text) == nullptr) {
        return {};
    }
    return text;
}

// GetAdaptersAddresses: a size query, then the list; a list that grew in
// between is asked for again.
std::unique_ptr<unsigned char[]> QueryAdapters(ULONG family, ULONG flags) {
    ULONG size = 0;
    // Any answer to the size query other than ERROR_BUFFER_OVERFLOW, success included, ends the
    // query with nullptr, which callers turn into nullopt.
    if (::GetAdaptersAddresses(family, flags, nullptr, nullptr, &size) != ERROR_BUFFER_OVERFLOW) {
        return nullptr;
    }
    // Each overflowing call writes the size now needed into size, so the next attempt allocates
    // that much; after three overflows in a row the query gives up.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto buffer = std::make_unique<unsigned char[]>(size);
        auto* list = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get());
        ULONG status = ::GetAdaptersAddresses(family, flags, nullptr, list, &size);
        if (status == NO_ERROR) {
            return buffer;
        }
        if (status != ERROR_BUFFER_OVERFLOW) {
            return nullptr;
        }
    }
    return nullptr;
}

// GetIpForwardTable: the size query must ask for a buffer; then the table,
// sorted.
std::unique_ptr<unsigned char[]> QueryRouteTable() {
    ULONG size = 0;
    if (::GetIpForwardTable(nullptr, &size, FALSE) != ERROR_INSUFFICIENT_BUFFER) {
        return nullptr;
    }
    auto buffer = std::make_unique<unsigned char[]>(size);
    std::memset(buffer.get(), 0, size);
    // This read is made once: if the table grew since the size query, the call fails and the whole
    // read returns nullptr.
    if (::GetIpForwardTable(reinterpret_cast<MIB_IPFORWARDTABLE*>(buffer.get()), &size, TRUE) !=
        NO_ERROR) {
        return nullptr;
    }
    return buffer;
}

// Only the first metric and the four addressing fields are copied; the other columns of the system
// row are dropped.
Ipv4RouteRow ToRow(const MIB_IPFORWARDROW& row) {
    Ipv4RouteRow result;
    result.destination = FromNetwork(row.dwForwardDest);
    result.mask = FromNetwork(row.dwForwardMask);
    result.nextHop = FromNetwork(row.dwForwardNextHop);
    result.ifIndex = row.dwForwardIfIndex;
    result.metric = row.dwForwardMetric1;
    return result;
}

}  // namespace

std::optional<std::vector<AdapterInfo>> ListAdapters() {
    // All interfaces are listed, including those not bound to an address family, while multicast
    // and anycast addresses are left out of each adapter.
    const ULONG flags =
        GAA_FLAG_INCLUDE_ALL_INTERFACES | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_ANYCAST;
    std::unique_ptr<unsigned char[]> buffer = QueryAdapters(AF_UNSPEC, flags);
    if (!buffer) {
        return std::nullopt;
    }
    std::vector<AdapterInfo> adapters;
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()); adapter != nullptr;
         adapter = adapter->Next) {
        AdapterInfo info;
        info.friendlyName = adapter->FriendlyName ? win32::Narrow(adapter->FriendlyName) : "";
        info.ifIndex = adapter->IfIndex;
        info.luid = adapter->Luid.Value;
        // The interface type number is cast as it stands, so values with no named AdapterType
        // still pass through.
        info.type = static_cast<AdapterType>(adapter->IfType);
        info.operUp = adapter->OperStatus == IfOperStatusUp;
        info.dhcpEnabled = (adapter->Flags & IP_ADAPTER_DHCP_ENABLED) != 0;
        for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
             unicast = unicast->Next) {
            const SOCKADDR* address = unicast->Address.lpSockaddr;
            if (address == nullptr) {
                continue;
            }
            if (address->sa_family == AF_INET) {
                const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(address);
                // IPv4 addresses keep their on-link prefix length, for example 24 for a /24
                // subnet.
                info.ipv4Addresses.push_back(
                    Ipv4Prefix{FromNetwork(ipv4->sin_addr.s_addr), unicast->OnLinkPrefixLength});
            } else if (address->sa_family == AF_INET6) {
                const auto* ipv6 = reinterpret_cast<const sockaddr_in6*>(address);
                info.ipv6Addresses.push_back(Ipv6Text(ipv6->sin6_addr));
            }
        }
        for (auto* dns = adapter->FirstDnsServerAddress; dns != nullptr; dns = dns->Next) {
            const SOCKADDR* address = dns->Address.lpSockaddr;
            if (address != nullptr && address->sa_family == AF_INET) {
                info.ipv4DnsServers.push_back(
                    FromNetwork(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
            }
        }
        adapters.push_back(std::move(info));
    }
    return adapters;
}

std::optional<std::vector<Ipv4RouteRow>> ReadIpv4RouteTable() {
    std::unique_ptr<unsigned char[]> buffer = QueryRouteTable();
    if (!buffer) {
        return std::nullopt;
    }
    const auto* table = reinterpret_cast<const MIB_IPFORWARDTABLE*>(buffer.get());
    std::vector<Ipv4RouteRow> rows;
    rows.reserve(table->dwNumEntries);
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        rows.push_back(ToRow(table->table[i]));
    }
    return rows;
}

std::uint32_t DeleteIpv4Route(const Ipv4RouteRow& row) {
    // DeleteIpForwardEntry wants the row as the system holds it.
    std::unique_ptr<unsigned char[]> buffer = QueryRouteTable();
    if (!buffer) {
        return ERROR_NOT_FOUND;
    }
    // The match uses destination, mask, next hop and interface; the metric is ignored, and the
    // first matching row is the one deleted.
    auto* table = reinterpret_cast<MIB_IPFORWARDTABLE*>(buffer.get());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const Ipv4RouteRow read = ToRow(table->table[i]);
        if (read.destination == row.destination && read.mask == row.mask &&
            read.nextHop == row.nextHop && read.ifIndex == row.ifIndex) {
            // The system's own row is passed because it carries the fields ToRow drops; the call's
            // status code is returned unchanged.
            return ::DeleteIpForwardEntry(&table->table[i]);
        }
    }
    // ERROR_NOT_FOUND also stands for a failed table read, so callers can't tell the two apart.
    return ERROR_NOT_FOUND;
}

BestRouteResult FindBestIpv4Route(Ipv4Address destination) {
    MIB_IPFORWARDROW row;
    std::memset(&row, 0, sizeof row);
    BestRouteResult result;
    // The status is always returned, and the route is filled only when it is NO_ERROR. A zero
    // source address leaves the choice of source to the system.
    result.status = ::GetBestRoute(htonl(destination), 0, &row);
    if (result.status == NO_ERROR) {
        result.route = ToRow(row);
    }
    return result;
}

std::optional<IpInterfaceRow> ReadIpv4Interface(std::uint32_t ifIndex) {
    MIB_IPINTERFACE_ROW row;
    ::InitializeIpInterfaceEntry(&row);
    // The row is looked up by family and index, so only the IPv4 settings of the interface are
    // read.
    row.Family = AF_INET;
    row.InterfaceIndex = ifIndex;
    if (::GetIpInterfaceEntry(&row) != NO_ERROR) {
        return std::nullopt;
    }
    return IpInterfaceRow{ifIndex, row.Metric, row.UseAutomaticMetric != FALSE};
}

std::uint32_t WriteIpv4Interface(const IpInterfaceRow& wanted) {
    MIB_IPINTERFACE_ROW row;
    ::InitializeIpInterfaceEntry(&row);
    row.Family = AF_INET;
    row.InterfaceIndex = wanted.ifIndex;
    // Read first so that every field not changed below keeps its current value when the row is
    // written back.
    DWORD status = ::GetIpInterfaceEntry(&row);
    if (status != NO_ERROR) {
        return status;
    }
    row.UseAutomaticMetric = wanted.useAutomaticMetric ? TRUE : FALSE;
    // With automatic metric on, the wanted metric is ignored and the current one is written back
    // unchanged.
    if (!wanted.useAutomaticMetric) {
        row.Metric = wanted.metric;
    }
    row.SitePrefixLength = 0;  // must be 0 for IPv4 in SetIpInterfaceEntry
    return ::SetIpInterfaceEntry(&row);
}

std::uint32_t DeleteIpv4UnicastAddress(std::uint64_t luid, std::uint32_t ifIndex,
                                       Ipv4Address address) {
    MIB_UNICASTIPADDRESS_ROW row;
    ::InitializeUnicastIpAddressEntry(&row);
    row.InterfaceLuid.Value = luid;
    row.InterfaceIndex = ifIndex;
    row.Address.Ipv4.sin_family = AF_INET;
    // The address arrives in host order and goes back to network order; the entry is found by
    // interface and address.
    row.Address.Ipv4.sin_addr.s_addr = htonl(address);
    return ::DeleteUnicastIpAddressEntry(&row);
}

std::optional<std::vector<Ipv6RouteRow>> ReadIpv6RouteTable() {
    MIB_IPFORWARD_TABLE2* table = nullptr;
    if (::GetIpForwardTable2(AF_INET6, &table) != NO_ERROR || table == nullptr) {
        return std::nullopt;
    }
    std::vector<Ipv6RouteRow> rows;
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        const MIB_IPFORWARD_ROW2& row = table->Table[i];
        const IP_ADDRESS_PREFIX& prefix = row.DestinationPrefix;
        // Each kept row holds its destination as text, its prefix length and its interface index;
        // next hop and metric are not read.
        if (prefix.Prefix.si_family != AF_INET6) {
            continue;
        }
        rows.push_back(Ipv6RouteRow{Ipv6Text(prefix.Prefix.Ipv6.sin6_addr), prefix.PrefixLength,
                                    row.InterfaceIndex});
    }
    ::FreeMibTable(table);
    return rows;
}

}  // namespace tarnvel::platform
