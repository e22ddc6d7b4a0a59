#pragma once
// Routes that pin destinations to the physical gateway while the tunnel is
// the default route: host routes for the VPN server, DNS servers, the panel
// and direct domains, and routes for LAN subnets.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvel::routing {

// The routing state a VPN session keeps (a field of the session). The
// functions below read and append to it; CleanupNetwork empties it.
struct SessionRoutes {
    // Dotted IPv4; empty until found. Once set it stays for the session.
    std::string physicalGateway;
    // The first resolved address of the VPN server; never routed twice.
    std::string primaryServerAddress;
    // Every other address that got a host route via the physical gateway, in
    // order. Their host routes are deleted at stop.
    std::vector<std::string> bypassAddresses;
};

// Runs "route DELETE <address>" (exit code not logged), then
// `beforeAdd(addCommand)` when given, then the add command
// "route ADD <address> MASK <mask> <gateway> METRIC 1" (exit code logged),
// each with a 15000 ms limit. Refuses, running nothing, unless all three are
// IPv4 literals; returns false only then (the ADD's own result is not
// reported: the address counts as routed either way).
bool RouteViaGateway(const std::string& address, const std::string& mask,
                     const std::string& gateway,
                     const std::function<void(const std::string& addCommand)>& beforeAdd = {});

// RouteViaGateway with the host mask 255.255.255.255.
bool RouteHostViaGateway(const std::string& address, const std::string& gateway,
                         const std::function<void(const std::string& addCommand)>& beforeAdd = {});

// The host part of a panelHost or directDomains entry: the rest after a
// leading "domain:" or "full:" (when something follows it), empty for any
// other entry holding a colon, else the entry itself.
std::string BypassEntryHost(std::string_view entry);

// Routes the addresses of one panelHost or directDomains entry to the
// physical gateway (finding and storing it when the session has none yet),
// skipping the primary server address and addresses already routed, and
// appends what it routes to `routes.bypassAddresses`.
void AddHostBypassRoutes(SessionRoutes& routes, const std::string& entry);

// One bypassSubnets entry read as a route destination.
struct LanSubnet {
    enum class Status { Ok, Malformed, NonIpv4 };
    Status status = Status::Ok;
    std::string address;  // as written, not masked to the network address
    std::string mask;     // dotted
};

// "a.b.c.d/<n>" or a bare address: n is the leading integer after the slash
// (leading blanks and a sign allowed, trailing text ignored), clamped to 0..32;
// a bare address gets 255.255.255.255. Malformed when no integer can be read
// or it does not fit 32 bits; NonIpv4 when the address is no IPv4 literal.
LanSubnet ParseLanSubnet(std::string_view entry);

// Routes every bypassSubnets entry to the physical gateway (finding and
// storing it when the session has none yet). Skipped entries are reported on
// the standard error stream. LAN routes are not recorded anywhere.
void AddLanBypassRoutes(SessionRoutes& routes, const std::vector<std::string>& bypassSubnets);

}  // namespace tarnvel::routing
