#pragma once
// The two data path probes the connect sequences run before a tunnel is
// declared ready: one GET through Xray's SOCKS inbound and one along the
// machine's routing table.

#include <cstdint>
#include <optional>
#include <string>

namespace tarnvel {

// A probe URL taken apart: "https://" or no scheme means TLS (default port
// 443), "http://" plain HTTP (80); the host runs to the first "/", a ":" in it
// starts a decimal port (leading digits).
struct ProbeUrl {
    std::string host;
    std::uint16_t port = 0;
    std::string path = "/";
    bool tls = true;
};

// Empty for an empty host or a port text without leading digits or out of
// range (1..65535).
std::optional<ProbeUrl> SplitProbeUrl(const std::string& url);

// One GET through the SOCKS5 inbound on 127.0.0.1:socksPort: SOCKS5 CONNECT
// by host name, then a plain HTTP request (http URLs) or a TLS ClientHello
// (https URLs); success when the answer came back through the proxy. Elapsed
// milliseconds (at least 1) or -1. Port 0 fails without network activity.
std::int32_t ProbeViaSocks(std::uint16_t socksPort, const std::string& url);

// One GET without proxy, following the routing table. Milliseconds or -1.
std::int32_t ProbeViaTun(const std::string& url);

}  // namespace tarnvel
