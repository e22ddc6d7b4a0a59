// The native-TUN stage of the connect sequence, for split-tunnel sessions:
// Xray's own TUN inbound creates and addresses the adapter and routes the
// bypassed applications directly, so no tun2socks runs and no default route
// is added.
#include "log/tunnel_log.h"
#include "routing/connect_diagnostics.h"
#include "routing/default_route.h"
#include "vpn/connect_adapter_wait.h"
#include "vpn/connect_bypass.h"
#include "vpn/connect_common.h"
#include "vpn/connect_monitor.h"
#include "vpn/connect_probes.h"
#include "vpn/connect_sequence.h"
#include "vpn/developer_stream.h"
#include "vpn/session_dns.h"
#include "vpn/session_wait.h"
#include "vpn/vpn_service.h"
#include "wintun/wintun_holder.h"

namespace tarnvel {

namespace {

// Steps up to the ready flag. False when the stage ended.
bool BringUpNativeTun(VpnService& session, std::uint16_t socksPort) {
    WriteTunnelLog("split-tunnel: using Xray native TUN (per-process bypass, no tun2socks)");
    WriteDeveloperLine("VPN Service: Waiting for Tarnvel adapter (Xray TUN)...");
    if (!WaitForTunnelAdapter(session, session.settings.nativeTunAdapterWaitMs, false)) {
        if (!session.running) {
            QuietAbort(session);
            return false;
        }
        AbortConnect(session, "ERROR: Tarnvel adapter did not appear within 25s (Xray TUN)", false);
        return false;
    }
    routing::EnableTunnelAdapter();
    if (!SleepWhileRunning(session.running, 600)) {
        QuietAbort(session);
        return false;
    }
    const std::string adapter = TunnelAdapterNameForCommands();

    // Xray routes the server itself; the host routes only help, so an
    // incomplete server bypass does not stop the stage.
    RouteServerAndDns(session, false);
    RouteFurtherBypasses(session, false);
    if (!session.running) {
        QuietAbort(session);
        return false;
    }

    if (!ContinueAfterProbe(
            session, ProbeSocksPath(session, socksPort, ProbeStage::NativeTun),
            std::string("ERROR: SOCKS data path not healthy ") + kEmDash + " aborting connect",
            false)) {
        return false;
    }

    if (!ContinueAfterProbe(
            session, ProbeTunnelPath(session, ProbeStage::NativeTun),
            std::string("ERROR: TUN data path not healthy ") + kEmDash + " aborting connect",
            true)) {
        return false;
    }

    routing::LogConnectDiagnostics(session.routes.physicalGateway,
                                   session.routes.primaryServerAddress);
    wintun::WintunHolder::Instance().RenameNetworkProfile();
    if (!ApplyDnsProtectionOrAbort(session, adapter)) {
        return false;
    }
    session.ready = true;
    WriteTunnelLog("Tarnvel tunnel ready (Xray TUN + process split tunnel)");
    session.StartStatsThread();
    return true;
}

}  // namespace

void RunNativeTunStage(VpnService& session, std::uint16_t socksPort) {
    if (BringUpNativeTun(session, socksPort)) {
        MonitorTunnel(session, false);
    }
}

}  // namespace tarnvel
