#pragma once
// Rewrites a VPN start's configuration for the tunnel: statistics API and its
// inbound, IPv4 loopback listen addresses, a DNS section when the
// configuration has no usable one, the service's routing rules and, for
// split-tunnel sessions, Xray's own TUN inbound.

#include <string>
#include <string_view>
#include <vector>

#include "xrayconfig/client_metadata.h"

namespace tarnvel::xrayconfig {

// Returns the rewritten configuration; `config` is the session's text after
// ParseClientMetadata removed the client members. Replaces
// `configuredDnsServers` (the session's list) with the servers the
// configuration names. Writes its tunnel log and standard error lines. Never
// fails: an edit whose anchor is missing is skipped.
std::string PrepareVpnConfig(std::string_view config, const ClientMetadata& metadata,
                             std::vector<std::string>& configuredDnsServers);

}  // namespace tarnvel::xrayconfig
