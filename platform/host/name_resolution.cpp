// Name resolution with the host's own resolver.

#include "platform/name_resolution.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tarnvel::platform {

// Gives every IPv4 address the resolver returns, in host byte order. A failed lookup gives
// nullopt.
std::optional<std::vector<Ipv4Address>> ResolveIpv4Addresses(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    std::vector<Ipv4Address> addresses;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
            const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            addresses.push_back(ntohl(ipv4->sin_addr.s_addr));
        }
    }
    ::freeaddrinfo(found);
    // The list is empty only when no entry passed the family check.
    return addresses;
}

}  // namespace tarnvel::platform
