#pragma once
// The stand-in's SOCKS5 inbound: CONNECT without authentication, relayed
// straight to the destination, with the bytes counted for one outbound.

#include <atomic>
#include <cstdint>

#include "tools/xray-standin/stream_socket.h"

namespace tarnvel::standin {

struct TrafficCounters {
    std::atomic<std::uint64_t> uplink{0};
    std::atomic<std::uint64_t> downlink{0};
};

// Accepts SOCKS5 clients on `listener` until it fails, one thread per client.
void ServeSocks(SocketHandle listener, TrafficCounters& counters);

}  // namespace tarnvel::standin
