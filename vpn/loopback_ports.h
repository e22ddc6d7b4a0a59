#pragma once
// Free and busy loopback ports, and the wait for Xray's SOCKS inbound.

#include <atomic>
#include <cstdint>

#include "vpn/child_process.h"

namespace tarnvel {

// True when a TCP socket can be bound to 127.0.0.1:port at this moment
// (exclusively, so a listener on 0.0.0.0:port counts as busy); any socket
// failure counts as busy.
bool IsLoopbackPortFree(std::uint16_t port);

// A port the system chose for 127.0.0.1 a moment ago; 0 on any failure.
std::uint16_t FindFreeLoopbackPort();

// The limit the connect sequences give WaitForSocksListen.
inline constexpr std::uint32_t kSocksListenLimitMs = 8000;

// Polls 127.0.0.1:port every 100 ms until a connect succeeds, `limitMs` pass,
// `running` clears or the Xray child (when given) exits. Logs the outcome.
// True when a connect succeeded and `running` is still set.
bool WaitForSocksListen(std::uint16_t port, std::uint32_t limitMs, const std::atomic<bool>& running,
                        const ChildProcess* xray);

}  // namespace tarnvel
