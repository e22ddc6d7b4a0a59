#pragma once
// What the tunnel manager needs of the two session kinds. The real sessions
// implement these; tests give the manager fakes.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "vpn/traffic_totals.h"

namespace tarnvel {

// Called without arguments, exactly once, when a VPN session's connect thread
// ends (failed connect, dead tunnel or stop). It must only clear flags.
using StatusCallback = std::function<void()>;

class VpnSession {
  public:
    virtual ~VpnSession() = default;

    // Given once, before the first Start.
    virtual void SetStatusCallback(StatusCallback callback) = 0;

    // Accepts the configuration text and returns at once with an empty text,
    // its connect sequence then running on its own thread; or returns the
    // user-facing reason it refused.
    virtual std::string Start(const std::string& config) = 0;

    // Tears the session down completely (its connect thread joined, so its
    // StatusCallback has run) before it returns. `explicitStop` is false when
    // a new start replaces the running session.
    virtual void Stop(bool explicitStop) = 0;

    // Final clean-up at service stop, whether or not a session runs.
    virtual void Shutdown() = 0;

    // The ready flag: true while the tunnel is up.
    [[nodiscard]] virtual bool IsTunnelUp() const = 0;

    [[nodiscard]] virtual TrafficTotals GetTrafficTotals() const = 0;
};

class ProxySession {
  public:
    virtual ~ProxySession() = default;

    // True when the proxy session was launched.
    virtual bool Start(const std::string& config) = 0;

    // Stops Xray and restores the system proxy before it returns; harmless
    // when nothing runs.
    virtual void Stop() = 0;

    [[nodiscard]] virtual TrafficTotals GetTrafficTotals() const = 0;
};

// The sessions of the real product, created with the process-wide manager.
std::unique_ptr<VpnSession> MakeProductVpnSession();
std::unique_ptr<ProxySession> MakeProductProxySession();

}  // namespace tarnvel
