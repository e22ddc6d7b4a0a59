/*
 * Polls until the tunnel adapter shows up while checking that the session still runs and that its
 * children have not died, so a crashed child ends the wait early instead of after the full limit.
 */
#include "vpn/connect_adapter_wait.h"

#include <chrono>
#include <thread>

#include "routing/connect_diagnostics.h"
#include "vpn/developer_stream.h"
#include "vpn/session_settings.h"
#include "vpn/vpn_service.h"
#include "wintun/tunnel_adapter_name.h"

namespace tarnvel {

bool WaitForTunnelAdapter(VpnService& session, std::int32_t limitMs, bool tun2socksBridge) {
    // steady_clock keeps the deadline unaffected by wall-clock changes; a limitMs of 0 or less
    // skips the loop and goes straight to the final check.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!session.running) {
            return false;
        }
        if (session.xrayProcess && !IsChildAlive(session.xrayProcess.get())) {
            WriteDeveloperLine("VPN Service: Xray exited before Tarnvel adapter appeared");
            return false;
        }
        if (tun2socksBridge && session.tun2socksProcess &&
            !IsChildAlive(session.tun2socksProcess.get())) {
            WriteDeveloperLine("VPN Service: Tun2Socks exited before Tarnvel adapter appeared");
            return false;
        }
        if (!wintun::FindTunnelAdapterName().empty()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kAdapterPollMs));
    }
    // Reached only at the deadline: without the bridge this is false, and with it a missing
    // tun2socks record also gives false through IsChildAlive(nullptr).
    return tun2socksBridge && session.running && routing::TunnelAdapterListed() &&
           IsChildAlive(session.tun2socksProcess.get());
}

}  // namespace tarnvel
