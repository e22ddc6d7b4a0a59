#pragma once
// Name resolution to IPv4 addresses.

#include <optional>
#include <string>
#include <vector>

#include "platform/network_types.h"

namespace tarnvel::platform {

// getaddrinfo(host, no service, AF_INET, SOCK_STREAM) inside its own use of
// the socket library (WSAStartup 2.2 ... WSACleanup): every IPv4 result in
// resolver order, duplicates included. Empty when the socket library cannot
// start or the name does not resolve.
std::optional<std::vector<Ipv4Address>> ResolveIpv4Addresses(const std::string& host);

}  // namespace tarnvel::platform
