#pragma once
// Xray's own TUN inbound for split-tunnel sessions, where process rules must
// see the application behind each connection.

#include <string>
#include <string_view>
#include <vector>

namespace tarnvel::xrayconfig {

// Returns the configuration with a "tun-in" inbound first in its "inbounds"
// list, using `dnsServers` (the fixed pair when empty). Returns the input
// unchanged when it already has a TUN inbound or no "inbounds" list.
std::string InjectNativeTunInbound(std::string_view config,
                                   const std::vector<std::string>& dnsServers);

}  // namespace tarnvel::xrayconfig
