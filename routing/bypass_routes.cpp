/*
 * Adds host routes for bypass entries and subnet routes for LAN bypass entries, each sending
 * traffic through the session's physical gateway. Entries become a host or an address with a mask
 * and are checked as IPv4 literals. RouteViaGateway then deletes any old route for the address and
 * adds one with metric 1. The gateway is looked up once per SessionRoutes and kept there, and host
 * routes record each address they added so it is not routed twice.
 */
#include "routing/bypass_routes.h"

#include <algorithm>
#include <cstdint>

#include "log/tunnel_log.h"
#include "platform/network_types.h"
#include "routing/ipv4_literal.h"
#include "routing/physical_gateway.h"
#include "vpn/developer_stream.h"
#include "vpn/hidden_command.h"

namespace tarnvel::routing {
namespace {

constexpr std::uint32_t kRouteCommandLimitMs = 15000;
constexpr const char* kHostMask = "255.255.255.255";
constexpr std::string_view kRulePrefixes[] = {"domain:", "full:"};

// The session's physical gateway, found and stored on first need.
const std::string& SessionGateway(SessionRoutes& routes) {
    // An empty lookup result is stored as empty, so the lookup runs again on the next call.
    if (routes.physicalGateway.empty()) {
        routes.physicalGateway = FindPhysicalGateway();
    }
    return routes.physicalGateway;
}

bool IsConversionBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The leading decimal integer of `text` as strtol reads it (leading blanks,
// an optional sign, trailing text ignored); empty when there are no digits or
// the value does not fit 32 bits.
std::optional<std::int64_t> LeadingInteger(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && IsConversionBlank(text[at])) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    std::int64_t value = 0;
    std::size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        value = value * 10 + (text[at] - '0');
        // Stopping once the value passes 2147483648 keeps long digit runs from overflowing, while
        // still admitting -2147483648.
        if (value > std::int64_t{INT32_MAX} + 1) {
            return std::nullopt;
        }
        ++digits;
        ++at;
    }
    if (digits == 0) {
        return std::nullopt;
    }
    value = negative ? -value : value;
    if (value > INT32_MAX || value < INT32_MIN) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

bool RouteViaGateway(const std::string& address, const std::string& mask,
                     const std::string& gateway,
                     const std::function<void(const std::string& addCommand)>& beforeAdd) {
    if (!IsIpv4Literal(address) || !IsIpv4Literal(mask) || !IsIpv4Literal(gateway)) {
        return false;
    }
    // Any existing route for the address is deleted first, so the ADD that follows installs the
    // new gateway. Neither command's result affects the return value, which is true whenever all
    // three texts are IPv4 literals.
    RunHiddenCommand("route DELETE " + address, kRouteCommandLimitMs, false);
    const std::string add = "route ADD " + address + " MASK " + mask + " " + gateway + " METRIC 1";
    if (beforeAdd) {
        beforeAdd(add);
    }
    RunHiddenCommand(add, kRouteCommandLimitMs, true);
    return true;
}

bool RouteHostViaGateway(const std::string& address, const std::string& gateway,
                         const std::function<void(const std::string& addCommand)>& beforeAdd) {
    return RouteViaGateway(address, kHostMask, gateway, beforeAdd);
}

std::string BypassEntryHost(std::string_view entry) {
    for (std::string_view prefix : kRulePrefixes) {
        // The prefix must be followed by at least one character: "domain:example.com" gives
        // "example.com". "domain:" alone falls through and, holding a colon, gives empty, as does
        // any other prefixed rule such as "geosite:cn".
        if (entry.size() > prefix.size() && entry.starts_with(prefix)) {
            return std::string(entry.substr(prefix.size()));
        }
    }
    if (entry.find(':') != std::string_view::npos) {
        return {};
    }
    return std::string(entry);
}

void AddHostBypassRoutes(SessionRoutes& routes, const std::string& entry) {
    const std::string host = BypassEntryHost(entry);
    if (host.empty()) {
        if (!entry.empty()) {
            WriteTunnelLog("bypass: no host route possible for '" + entry + "'");
        }
        return;
    }
    const std::vector<std::string> addresses = ResolveIPv4(host);
    if (addresses.empty()) {
        WriteTunnelLog("bypass: could not resolve '" + host + "'");
        return;
    }
    // The gateway is looked up only once a host has resolved, so entries that fail earlier cause
    // no lookup.
    const std::string& gateway = SessionGateway(routes);
    if (gateway.empty()) {
        WriteTunnelLog("bypass: no physical gateway, skipping routes for '" + host + "'");
        return;
    }
    for (const std::string& address : addresses) {
        // The primary server's address and addresses already routed by an earlier entry are
        // skipped. Only addresses the route call accepted are recorded.
        if (address == routes.primaryServerAddress ||
            std::find(routes.bypassAddresses.begin(), routes.bypassAddresses.end(), address) !=
                routes.bypassAddresses.end()) {
            continue;
        }
        const bool routed = RouteHostViaGateway(address, gateway, [&](const std::string&) {
            WriteTunnelLog("bypass: " + host + " -> " + address);
        });
        if (routed) {
            routes.bypassAddresses.push_back(address);
        }
    }
}

LanSubnet ParseLanSubnet(std::string_view entry) {
    LanSubnet subnet;
    const std::size_t slash = entry.find('/');
    std::uint32_t mask = 0xFFFFFFFFu;
    if (slash != std::string_view::npos) {
        std::optional<std::int64_t> length = LeadingInteger(entry.substr(slash + 1));
        if (!length) {
            subnet.status = LanSubnet::Status::Malformed;
            return subnet;
        }
        mask =
            platform::PrefixMask(static_cast<unsigned>(std::clamp<std::int64_t>(*length, 0, 32)));
    }
    subnet.address = std::string(entry.substr(0, slash));
    subnet.mask = platform::FormatIpv4(mask);
    if (!IsIpv4Literal(subnet.address)) {
        subnet.status = LanSubnet::Status::NonIpv4;
    }
    return subnet;
}

void AddLanBypassRoutes(SessionRoutes& routes, const std::vector<std::string>& bypassSubnets) {
    if (bypassSubnets.empty()) {
        return;
    }
    const std::string& gateway = SessionGateway(routes);
    // Without a gateway every LAN entry is skipped silently, unlike host bypass entries, which log
    // it.
    if (gateway.empty()) {
        return;
    }
    for (const std::string& entry : bypassSubnets) {
        const LanSubnet subnet = ParseLanSubnet(entry);
        switch (subnet.status) {
            case LanSubnet::Status::Malformed:
                WriteDeveloperLine("VPN Service: skipping malformed bypass subnet: " + entry);
                continue;
            case LanSubnet::Status::NonIpv4:
                WriteDeveloperLine("VPN Service: skipping non-IPv4 bypass subnet: " + entry);
                continue;
            case LanSubnet::Status::Ok:
                break;
        }
        RouteViaGateway(subnet.address, subnet.mask, gateway, [](const std::string& add) {
            WriteDeveloperLine("VPN Service: Adding LAN bypass route: " + add);
        });
    }
}

}  // namespace tarnvel::routing
