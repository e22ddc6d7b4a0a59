// Name resolution through Winsock.

#include "platform/name_resolution.h"

// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

namespace tarnvel::platform {
namespace {

// WSAStartup(2.2) ... WSACleanup.
class WinsockUse {
  public:
    WinsockUse() {
        WSADATA data{};
        ok_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WinsockUse() {
        if (ok_) {
            ::WSACleanup();
        }
    }
    WinsockUse(const WinsockUse&) = delete;
    WinsockUse& operator=(const WinsockUse&) = delete;
    [[nodiscard]] bool ok() const { return ok_; }

  private:
    // Cleanup runs only when start-up succeeded, so the two calls stay paired.
    bool ok_ = false;
};

}  // namespace

// Winsock is started and cleaned up around each call, so the function needs no earlier set-up.
std::optional<std::vector<Ipv4Address>> ResolveIpv4Addresses(const std::string& host) {
    WinsockUse winsock;
    if (!winsock.ok()) {
        return std::nullopt;
    }
    ADDRINFOA hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOA* found = nullptr;
    // The hints ask for IPv4 stream entries only; a failed lookup and an empty result both yield
    // nullopt.
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    std::vector<Ipv4Address> addresses;
    // Entries are kept in the order returned, duplicates included, each converted to host order.
    for (const ADDRINFOA* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
            const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            addresses.push_back(ntohl(ipv4->sin_addr.s_addr));
        }
    }
    ::freeaddrinfo(found);
    return addresses;
}

}  // namespace tarnvel::platform
