#pragma once
// The client metadata the UI adds to a VPN start's configuration: the
// applications that bypass the tunnel ("__tarnvel_blocked_apps") and the
// "tarnvelMeta" object.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnvel::xrayconfig {

// List items keep the order of the text; duplicates stay. Strings are the
// bytes between the double quotes, JSON escapes not decoded.
struct ClientMetadata {
    std::string panelHost;                      // empty when absent or rejected
    std::vector<std::string> bypassSubnets;     // every item, untested
    std::vector<std::string> blockedApps;       // accepted items; non-empty = split tunnel
    std::vector<std::string> directDomains;     // accepted items
    std::vector<std::int32_t> shareProxyPorts;  // 1..65535 only

    friend bool operator==(const ClientMetadata&, const ClientMetadata&) = default;
};

// Reads both members into a record and cuts them out of `config`. Never
// fails: missing or malformed parts leave their fields empty.
ClientMetadata ParseClientMetadata(std::string& config);

// Removes the member whose key (its opening double quote) starts at
// `keyPosition`, together with exactly one separating comma, so valid JSON
// stays valid. Leaves the text unchanged when the member's end cannot be
// found.
void RemoveJsonMember(std::string& text, std::size_t keyPosition);

}  // namespace tarnvel::xrayconfig
