#pragma once
// The Windows Firewall rule "Tarnvel Proxy Sharing" that opens a VPN
// session's local proxy ports to the LAN (private and domain networks, local
// subnet only). Managed only through "netsh advfirewall".

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnvel::split {

// "netsh advfirewall firewall add rule name="Tarnvel Proxy Sharing" dir=in
// action=allow protocol=TCP localport=<ports> profile=private,domain
// remoteip=LocalSubnet" with the ports joined by commas in list order. Empty
// when the list is empty or holds a port outside 1..65535.
std::optional<std::string> ProxySharingAddCommand(const std::vector<std::int32_t>& ports);

// Deletes the rule (1200 ms limit; a missing rule is the normal case).
void DeleteProxySharingRule();

// Deletes any old rule, then, for a non-empty list, logs
// "proxy-share: opening firewall for ports <ports>" and adds the rule (15000
// ms limit, exit code logged). The result is not acted on.
void OpenProxySharing(const std::vector<std::int32_t>& shareProxyPorts);

}  // namespace tarnvel::split
