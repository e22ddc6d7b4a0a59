#pragma once
// The one owner of the VPN and proxy sessions: runs at most one of them and
// serialises every start and stop, whoever asks (pipe command, UI watchdog,
// service stop).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "manager/sessions.h"

namespace tarnvel {

class TunnelManager {
  public:
    // Either session may be null ("unavailable").
    TunnelManager(std::unique_ptr<VpnSession> vpn, std::unique_ptr<ProxySession> proxy);
    // Stops the active session (as Stop does), then destroys the VPN session
    // and then the proxy session.
    ~TunnelManager();
    TunnelManager(const TunnelManager&) = delete;
    TunnelManager& operator=(const TunnelManager&) = delete;

    // The process-wide manager with the product's sessions, created on first
    // use.
    static TunnelManager& Instance();

    // Stops any running session, validates `config` and starts the session
    // of the requested mode. On false `error` (when given) holds the
    // user-facing message and the manager is idle.
    bool Start(const std::string& config, bool proxyMode, std::string* error = nullptr);

    // Stops the session of the current mode, whether or not one runs.
    void Stop();

    // Service stop: clears the running flag and runs the VPN session's final
    // clean-up. Takes no lock.
    void Shutdown();

    [[nodiscard]] bool IsRunning() const { return running_.load(); }
    [[nodiscard]] bool IsProxyMode() const { return proxyMode_.load(); }

    // Proxy mode: the running flag; VPN mode: the session's ready flag.
    [[nodiscard]] bool IsTunnelUp() const;

    void GetTrafficTotals(std::uint64_t& up, std::uint64_t& down) const;

  private:
    void StopCurrentLocked(bool explicitStop);
    bool Fail(const std::string& message, std::string* error);

    std::atomic<bool> running_{false};
    std::atomic<bool> proxyMode_{false};
    // Counts StatusCallback calls, so a start can tell whether its session
    // already ended before the running flag was set.
    std::atomic<std::uint64_t> sessionEnds_{0};
    std::unique_ptr<ProxySession> proxy_;
    std::unique_ptr<VpnSession> vpn_;
    std::mutex lock_;
};

}  // namespace tarnvel
