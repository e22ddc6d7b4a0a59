/*
 * Owns the VPN and proxy sessions and starts or stops the one the proxy-mode flag selects, under
 * lock_. The VPN session's callback clears running_ and bumps sessionEnds_, which Start compares
 * around the VPN start to spot a session that already ended. IsRunning, IsTunnelUp and the traffic
 * totals read atomics or sessions without the lock.
 */
#include "manager/tunnel_manager.h"

#include <iostream>

namespace tarnvel {
namespace {

constexpr const char* kInvalidConfig =
    "Invalid VPN configuration. The server config could not be parsed.";

// The configuration must look like JSON: its first character other than
// blank, tab, CR or LF is "{" or "[". It is never parsed here.
bool LooksLikeJson(const std::string& config) {
    const std::size_t first = config.find_first_not_of(" \t\r\n");
    // An empty or all-blank text yields npos and is refused; "  {" passes.
    return first != std::string::npos && (config[first] == '{' || config[first] == '[');
}

}  // namespace

TunnelManager::TunnelManager(std::unique_ptr<VpnSession> vpn, std::unique_ptr<ProxySession> proxy)
    : proxy_(std::move(proxy)), vpn_(std::move(vpn)) {
    if (vpn_) {
        // The callback only updates two atomics, so it can run on the connect thread while Start
        // holds lock_.
        vpn_->SetStatusCallback([this] {
            sessionEnds_.fetch_add(1);
            running_.store(false);
        });
    }
}

TunnelManager::~TunnelManager() {
    Stop();
    vpn_.reset();
    proxy_.reset();
}

TunnelManager& TunnelManager::Instance() {
    // A function-local static, built once on the first call even with concurrent callers.
    static TunnelManager manager(MakeProductVpnSession(), MakeProductProxySession());
    return manager;
}

void TunnelManager::StopCurrentLocked(bool explicitStop) {
    // The session is picked by the mode of the last start.
    if (proxyMode_.load()) {
        if (proxy_) {
            proxy_->Stop();
        }
    } else if (vpn_) {
        vpn_->Stop(explicitStop);
    }
}

bool TunnelManager::Fail(const std::string& message, std::string* error) {
    std::cerr << message << std::endl;
    if (error != nullptr) {
        *error = message;
    }
    return false;
}

bool TunnelManager::Start(const std::string& config, bool proxyMode, std::string* error) {
    std::lock_guard lock(lock_);
    // Only a set running flag causes a stop; it happens before the config check, so a refused
    // config still leaves the manager idle.
    if (running_.exchange(false)) {
        StopCurrentLocked(false);
    }
    if (!LooksLikeJson(config)) {
        return Fail(kInvalidConfig, error);
    }
    // The mode is stored before the start can fail, so a later Stop targets this request's session
    // kind.
    proxyMode_.store(proxyMode);

    if (proxyMode) {
        if (!proxy_) {
            return Fail("Proxy service is unavailable.", error);
        }
        if (!proxy_->Start(config)) {
            return Fail(
                "Could not start proxy mode. Ensure xray.exe is in the xray folder next to "
                "tarnvel.exe.",
                error);
        }
        running_.store(true);
        return true;
    }

    std::cerr << "Starting VPN mode with Tun2Socks..." << std::endl;
    if (!vpn_) {
        return Fail("VPN service is unavailable.", error);
    }
    const std::uint64_t endsBefore = sessionEnds_.load();
    std::string refusal = vpn_->Start(config);
    if (!refusal.empty()) {
        return Fail(refusal, error);
    }
    running_.store(true);
    // The connect thread may already have ended and called the StatusCallback
    // before the flag was set; then the session is over and the flag must not
    // stay set. A callback after this check clears the flag itself.
    if (sessionEnds_.load() != endsBefore) {
        running_.store(false);
    }
    return true;
}

void TunnelManager::Stop() {
    std::lock_guard lock(lock_);
    running_.store(false);
    StopCurrentLocked(true);
}

void TunnelManager::Shutdown() {
    running_.store(false);
    if (vpn_) {
        vpn_->Shutdown();
    }
}

bool TunnelManager::IsTunnelUp() const {
    if (proxyMode_.load()) {
        // ProxySession has no ready flag, so the running flag stands in for it.
        return proxy_ != nullptr && running_.load();
    }
    return vpn_ != nullptr && vpn_->IsTunnelUp();
}

void TunnelManager::GetTrafficTotals(std::uint64_t& up, std::uint64_t& down) const {
    // Without a session of the current mode, both totals come from a default-constructed
    // TrafficTotals.
    TrafficTotals totals;
    if (proxyMode_.load()) {
        if (proxy_) {
            totals = proxy_->GetTrafficTotals();
        }
    } else if (vpn_) {
        totals = vpn_->GetTrafficTotals();
    }
    up = totals.up;
    down = totals.down;
}

}  // namespace tarnvel
