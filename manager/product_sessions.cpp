// The product's sessions. Until the VPN session engine and the proxy session
// exist, stand-ins keep the control channel usable: the VPN stand-in accepts
// a start and idles without ever bringing a tunnel up (the status reports
// running=1 tunnel=0), the proxy stand-in cannot launch anything.
#include <iostream>

#include "manager/sessions.h"

namespace tarnvel {
namespace {

class IdleVpnSession final : public VpnSession {
  public:
    void SetStatusCallback(StatusCallback callback) override { callback_ = std::move(callback); }
    std::string Start(const std::string&) override {
        std::cerr << "VpnService: session engine not available; no tunnel will come up"
                  << std::endl;
        return {};
    }
    void Stop(bool) override {}
    void Shutdown() override {}
    [[nodiscard]] bool IsTunnelUp() const override { return false; }
    [[nodiscard]] TrafficTotals GetTrafficTotals() const override { return {}; }

  private:
    StatusCallback callback_;
};

class UnavailableProxySession final : public ProxySession {
  public:
    bool Start(const std::string&) override { return false; }
    void Stop() override {}
    [[nodiscard]] TrafficTotals GetTrafficTotals() const override { return {}; }
};

}  // namespace

std::unique_ptr<VpnSession> MakeProductVpnSession() {
    return std::make_unique<IdleVpnSession>();
}

std::unique_ptr<ProxySession> MakeProductProxySession() {
    return std::make_unique<UnavailableProxySession>();
}

}  // namespace tarnvel
