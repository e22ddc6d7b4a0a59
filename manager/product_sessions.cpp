// The product's sessions. Until the VPN session engine exists, a stand-in
// keeps the control channel usable: it accepts a start and idles without ever
// bringing a tunnel up (the status reports running=1 tunnel=0).
#include <iostream>

#include "manager/sessions.h"
#include "proxy/proxy_service.h"
#include "proxy/system_port_probe.h"
#include "xrayconfig/component_discovery.h"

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

}  // namespace

std::unique_ptr<VpnSession> MakeProductVpnSession() {
    return std::make_unique<IdleVpnSession>();
}

std::unique_ptr<ProxySession> MakeProductProxySession() {
    // xray.exe is looked for once: a start finds it only if it was in place
    // when the manager was created.
    return std::make_unique<ProxyService>(xrayconfig::FindProxyXrayExecutable(),
                                          std::make_unique<SystemLoopbackPortProbe>());
}

}  // namespace tarnvel
