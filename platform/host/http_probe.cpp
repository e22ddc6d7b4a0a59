/*
 * Probes an HTTP target without a proxy. It resolves the host to one IPv4 address and asks the
 * emulated routing where a connection to it goes. It then exchanges one probe request, either
 * directly or through a SOCKS5 endpoint. Each network step is bounded by kHttpProbeStepTimeoutMs,
 * and any failure gives false.
 */
#include "platform/http_probe.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include "platform/host/winsim/data_path.h"
#include "platform/loopback_socket.h"
#include "platform/network_types.h"
#include "platform/probe_exchange.h"

namespace tarnvel::platform {

namespace {

// getaddrinfo for IPv4, as WinHTTP's resolver would answer.
std::optional<std::string> ResolveIpv4(const std::string& host) {
    // Only the first result is used. It is turned into dotted text for ParseIpv4 and
    // Socks5Connect.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const bool ok = ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)) != nullptr;
    ::freeaddrinfo(found);
    return ok ? std::optional<std::string>(text) : std::nullopt;
}

}  // namespace

bool HttpProbeWithoutProxy(const HttpProbeTarget& target) {
    const auto ip = ResolveIpv4(target.host);
    if (!ip) {
        return false;
    }
    const auto destination = ParseIpv4(*ip);
    if (!destination) {
        return false;
    }
    // The emulated routing decides where the connection goes.
    const winsim::TcpPath route = winsim::DecideTcpPath(*destination);
    // The request carries the target's host name, port, path and TLS flag whatever the route.
    ProbeRequest request{target.host, target.port, target.path, target.tls};
    if (route.kind == winsim::TcpPath::Kind::Unreachable) {
        return false;
    }
    if (route.kind == winsim::TcpPath::Kind::ThroughSocks) {
        // Connects to the SOCKS endpoint and asks it for the resolved address, not the host name.
        // The request then goes over the same stream, and && stops at the first failing step.
        auto stream = TcpStream::Connect(route.socksHost, route.socksPort, kHttpProbeStepTimeoutMs);
        return stream && Socks5Connect(*stream, *ip, target.port, kHttpProbeStepTimeoutMs) &&
               ExchangeProbeRequest(*stream, request, kHttpProbeStepTimeoutMs);
    }
    auto stream = TcpStream::Connect(*ip, target.port, kHttpProbeStepTimeoutMs);
    return stream && ExchangeProbeRequest(*stream, request, kHttpProbeStepTimeoutMs);
}

}  // namespace tarnvel::platform
