#pragma once
// The stand-in's SOCKS5 inbound: CONNECT without authentication, relayed
// straight to the destination, with the bytes counted for one outbound.

#include <atomic>
#include <cstdint>
#include <string>

namespace tarnvel::standin {

struct TrafficCounters {
    std::atomic<std::uint64_t> uplink{0};
    std::atomic<std::uint64_t> downlink{0};
};

// A listening TCP socket on listen:port; -1 on failure.
int ListenTcp(const std::string& listenAddress, std::uint16_t port);

// Accepts SOCKS5 clients on `listener` forever, one thread per client.
void ServeSocks(int listener, TrafficCounters& counters);

// Connects to host:port (name or IPv4) within `milliseconds`; -1 on failure.
int ConnectTcp(const std::string& host, std::uint16_t port, int milliseconds);

}  // namespace tarnvel::standin
