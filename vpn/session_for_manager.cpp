/*
 * Adapts VpnService to the manager's VpnSession interface. MakeVpnServiceSession builds a
 * ManagedVpnService that owns one VpnService and forwards each call to it unchanged. The only
 * reshaping is in the traffic totals.
 */
#include "vpn/session_for_manager.h"

#include "vpn/vpn_service.h"

namespace tarnvel {

namespace {

class ManagedVpnService final : public VpnSession {
  public:
    explicit ManagedVpnService(SessionSettings settings) : service_(std::move(settings)) {}

    void SetStatusCallback(StatusCallback callback) override {
        service_.SetStatusCallback(std::move(callback));
    }
    std::string Start(const std::string& config) override { return service_.Start(config); }
    void Stop(bool explicitStop) override { service_.Stop(explicitStop); }
    void Shutdown() override { service_.Shutdown(); }
    [[nodiscard]] bool IsTunnelUp() const override { return service_.IsTunnelUp(); }
    // VpnService reports the totals through two out-parameters, and the interface returns them as
    // one TrafficTotals value.
    [[nodiscard]] TrafficTotals GetTrafficTotals() const override {
        TrafficTotals totals;
        service_.GetTrafficTotals(totals.up, totals.down);
        return totals;
    }

  private:
    VpnService service_;
};

}  // namespace

std::unique_ptr<VpnSession> MakeVpnServiceSession(SessionSettings settings) {
    return std::make_unique<ManagedVpnService>(std::move(settings));
}

}  // namespace tarnvel
