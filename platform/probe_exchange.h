#pragma once
// The wire side of the data path probes, shared by the core and the host
// backend: a SOCKS5 CONNECT by host name, and one request whose answer proves
// that data came back (a plain HTTP GET, or a TLS ClientHello for https).
// Portable: built on TcpStream only.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/loopback_socket.h"

namespace tarnvel::platform {

struct ProbeRequest {
    std::string host;
    std::uint16_t port = 0;
    std::string path = "/";
    bool tls = false;
};

// SOCKS5 greeting without authentication, then CONNECT to host:port (by name,
// or as IPv4 when the host is a dotted address). True when the proxy answers
// "succeeded". Each exchange is limited to `milliseconds`.
bool Socks5Connect(TcpStream& stream, const std::string& host, std::uint16_t port,
                   std::uint32_t milliseconds);

// "GET <path> HTTP/1.1" with Host, User-Agent "Tarnvel/1.0" and Connection: close.
std::string BuildHttpGet(const ProbeRequest& request);

// A TLS 1.2/1.3 ClientHello carrying the host as server name.
std::string BuildTlsClientHello(const std::string& host);

// Decides on the first bytes of an answer: 1 a proper answer ("HTTP/" or a
// TLS handshake/alert record), 0 need more bytes, -1 not an answer.
int ClassifyProbeAnswer(bool tls, std::string_view firstBytes);

// Sends the request that fits `request.tls` and waits for a proper answer.
bool ExchangeProbeRequest(TcpStream& stream, const ProbeRequest& request,
                          std::uint32_t milliseconds);

}  // namespace tarnvel::platform
