/*
 * Implements the two data path probes. SplitProbeUrl turns a URL into host, port, path and TLS
 * flag. ProbeViaSocks connects to the local SOCKS5 inbound, issues CONNECT by host name and
 * exchanges one request over that stream. ProbeViaTun sends the request without a proxy, so the
 * routing table decides its path. Each step is bounded by kProbeStepMs, and any failure reports
 * -1.
 */
#include "vpn/data_path_probes.h"

#include <algorithm>
#include <chrono>
#include <climits>

#include "platform/http_probe.h"
#include "platform/loopback_socket.h"
#include "platform/probe_exchange.h"

namespace tarnvel {

namespace {

// Each step of a probe (connect, proxy handshake, send, first answer) is
// limited like WinHTTP's resolve/connect/send/receive time-outs.
constexpr std::uint32_t kProbeStepMs = platform::kHttpProbeStepTimeoutMs;

// Clamps to 1..INT32_MAX so a success can never read as 0 or as a negative value like the -1
// failure; a 0 ms local answer reports 1.
std::int32_t ElapsedSince(std::chrono::steady_clock::time_point start) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    return elapsed < 1 ? 1 : static_cast<std::int32_t>(std::min<long long>(elapsed, INT32_MAX));
}

}  // namespace

std::optional<ProbeUrl> SplitProbeUrl(const std::string& url) {
    ProbeUrl parts;
    std::string rest = url;
    if (rest.rfind("https://", 0) == 0) {
        rest.erase(0, 8);
    } else if (rest.rfind("http://", 0) == 0) {
        rest.erase(0, 7);
        parts.tls = false;
    }
    const std::size_t slash = rest.find('/');
    std::string host = rest.substr(0, slash);
    parts.path = slash == std::string::npos ? "/" : rest.substr(slash);
    parts.port = parts.tls ? 443 : 80;
    const std::size_t colon = host.find(':');
    if (colon != std::string::npos) {
        const std::string portText = host.substr(colon + 1);
        std::size_t digits = 0;
        unsigned long value = 0;
        // Only the leading digits count, so "8080abc" gives 8080; the check after each digit stops
        // the value before it can grow past 65535.
        while (digits < portText.size() && portText[digits] >= '0' && portText[digits] <= '9') {
            value = value * 10 + static_cast<unsigned long>(portText[digits] - '0');
            if (value > 65535) {
                return std::nullopt;
            }
            ++digits;
        }
        // "host:" or "host:abc" has no digits, and ":0" is not a usable port; both yield nothing.
        if (digits == 0 || value == 0) {
            return std::nullopt;
        }
        parts.port = static_cast<std::uint16_t>(value);
        host.resize(colon);
    }
    if (host.empty()) {
        return std::nullopt;
    }
    parts.host = host;
    return parts;
}

std::int32_t ProbeViaSocks(std::uint16_t socksPort, const std::string& url) {
    if (socksPort == 0) {
        return -1;
    }
    const auto parts = SplitProbeUrl(url);
    if (!parts) {
        return -1;
    }
    const auto start = std::chrono::steady_clock::now();
    // The timing includes the loopback connect and the SOCKS handshake, not only the exchange.
    auto stream = platform::TcpStream::Connect("127.0.0.1", socksPort, kProbeStepMs);
    if (!stream || !platform::Socks5Connect(*stream, parts->host, parts->port, kProbeStepMs)) {
        return -1;
    }
    const platform::ProbeRequest request{parts->host, parts->port, parts->path, parts->tls};
    if (!platform::ExchangeProbeRequest(*stream, request, kProbeStepMs)) {
        return -1;
    }
    return ElapsedSince(start);
}

std::int32_t ProbeViaTun(const std::string& url) {
    const auto parts = SplitProbeUrl(url);
    if (!parts) {
        return -1;
    }
    const auto start = std::chrono::steady_clock::now();
    if (!platform::HttpProbeWithoutProxy({parts->host, parts->port, parts->path, parts->tls})) {
        return -1;
    }
    return ElapsedSince(start);
}

}  // namespace tarnvel
