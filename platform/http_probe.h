#pragma once
// One HTTP GET along the machine's own routing, for the tunnel data path probe.

#include <cstdint>
#include <string>

namespace tarnvel::platform {

struct HttpProbeTarget {
    std::string host;
    std::uint16_t port = 0;
    std::string path = "/";
    bool tls = false;
};

// Resolve, connect, send and receive each limited to 5000 ms.
inline constexpr std::uint32_t kHttpProbeStepTimeoutMs = 5000;

// GET `path` from host:port without any proxy, user agent "Tarnvel/1.0"
// (WinHTTP with WINHTTP_ACCESS_TYPE_NO_PROXY on Windows; on the host the
// connection follows the emulated machine's data path). True when any HTTP
// response (or, for TLS on the host, any TLS answer) came back.
bool HttpProbeWithoutProxy(const HttpProbeTarget& target);

}  // namespace tarnvel::platform
