#pragma once
// The wait for the tunnel adapter "Tarnvel" to appear.

#include <cstdint>

namespace tarnvel {

class VpnService;

// Polls every 200 ms for up to `limitMs` until a tunnel adapter is listed.
// Fails at once when running clears (no line) or a child that exists has
// exited (its standard error line). With `tun2socksBridge` the tun2socks
// child is watched too, and after the limit a listed adapter with a living
// tun2socks still counts; without it the adapter must be seen while polling.
bool WaitForTunnelAdapter(VpnService& session, std::int32_t limitMs, bool tun2socksBridge);

}  // namespace tarnvel
