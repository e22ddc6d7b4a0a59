// The tun2socks stage of the connect sequence: tun2socks bridges the
// persistent adapter to Xray's SOCKS inbound; the stage addresses the
// adapter, pins the bypasses, proves both data paths, makes the tunnel the
// winning default route and guards DNS before the tunnel counts as up.
#include "log/tunnel_log.h"
#include "routing/connect_diagnostics.h"
#include "routing/default_route.h"
#include "vpn/child_launch.h"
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

// Stores whatever LaunchTun2Socks left in `child` under childLock even when the launch failed, so
// the session's clean-up can reach it; the lock is held only for the hand-over, not during the
// launch.
bool StartTun2Socks(VpnService& session, std::uint16_t socksPort) {
    std::unique_ptr<ChildProcess> child;
    const bool launched = LaunchTun2Socks(child, session.tun2socksPath, socksPort);
    std::lock_guard<std::mutex> guard(session.childLock);
    session.tun2socksProcess = std::move(child);
    return launched;
}

std::string SetAddressCommand(const std::string& adapter) {
    return "netsh interface ip set address name=\"" + adapter +
           "\" source=static addr=10.0.85.2 mask=255.255.255.0 gateway=none";
}

// Sets the address, checks it and retries once. False when the stage ended
// (quietly on a stop, or with the missing-address abort).
bool AddressAdapter(VpnService& session, const std::string& adapter) {
    const std::string command = SetAddressCommand(adapter);
    WriteDeveloperLine("VPN Service: Executing: " + command);
    RunConnectCommand(command, true);
    // The pause gives the netsh change time to show before TunnelAddressPresent is asked; a stop
    // during it ends the stage quietly.
    if (!SleepWhileRunning(session.running, 300)) {
        QuietAbort(session);
        return false;
    }
    if (routing::TunnelAddressPresent()) {
        return true;
    }
    WriteTunnelLog("ERROR: Tarnvel adapter missing 10.0.85.2 after set address");
    // Second and last attempt, with a longer wait (400 ms against 300).
    RunConnectCommand(command, true);
    if (!SleepWhileRunning(session.running, 400)) {
        QuietAbort(session);
        return false;
    }
    if (routing::TunnelAddressPresent()) {
        return true;
    }
    // Both attempts failed: log the route diagnostics, undo the connect and clear running so the
    // sequence ends here.
    routing::LogConnectDiagnostics(session.routes.physicalGateway,
                                   session.routes.primaryServerAddress);
    session.CleanupFailedConnect();
    session.running = false;
    return false;
}

void AddDefaultRoute(const std::string& adapter) {
    RunConnectCommand("netsh interface ipv4 set interface interface=\"" + adapter + "\" metric=1",
                      true);
    const std::string command =
        "netsh interface ip add route 0.0.0.0/0 \"" + adapter + "\" 10.0.85.1 metric=1";
    WriteDeveloperLine("VPN Service: Adding default route: " + command);
    RunConnectCommand(command, true);
}

// The tunnel counts as the default when either routing check reports it as the winner.
bool TunnelRouteWins() {
    return routing::TunnelDefaultRouteWins() || routing::TunnelBestRoute();
}

// Adds the default route and checks that it wins, retrying once. False when
// the stage ended.
bool MakeTunnelDefault(VpnService& session, const std::string& adapter) {
    AddDefaultRoute(adapter);
    if (!SleepWhileRunning(session.running, 400)) {
        QuietAbort(session);
        return false;
    }
    if (TunnelRouteWins()) {
        return true;
    }
    WriteTunnelLog(std::string("WARNING: default route missing/losing after first netsh add ") +
                   kEmDash + " retrying");
    // Retry once with a longer wait (500 ms against 400) before giving up with a logged abort.
    AddDefaultRoute(adapter);
    if (!SleepWhileRunning(session.running, 500)) {
        QuietAbort(session);
        return false;
    }
    if (TunnelRouteWins()) {
        return true;
    }
    AbortConnect(
        session,
        std::string("ERROR: IPv4 default via Tarnvel not winning ") + kEmDash + " aborting connect",
        true);
    return false;
}

// Steps up to the ready flag. False when the stage ended.
bool BringUp(VpnService& session, std::uint16_t socksPort) {
    // A failed launch gets the full failed-connect clean-up, since Xray is already running at this
    // point.
    if (!StartTun2Socks(session, socksPort)) {
        WriteDeveloperLine("Failed to start Tun2Socks");
        session.CleanupFailedConnect();
        session.running = false;
        return false;
    }
    if (!session.running) {
        QuietAbort(session);
        return false;
    }
    WriteDeveloperLine("VPN Service: Waiting for Tarnvel adapter...");
    // A false result is either a stop or a time-out; running tells them apart, so a stop never
    // produces the time-out error.
    if (!WaitForTunnelAdapter(session, session.settings.tun2socksAdapterWaitMs, true)) {
        if (!session.running) {
            QuietAbort(session);
            return false;
        }
        WriteDeveloperLine("VPN Service: Tarnvel adapter did not appear in time");
        AbortConnect(session, "Tarnvel adapter did not appear within 20s", false);
        return false;
    }
    routing::EnableTunnelAdapter();
    // After enabling the adapter, a 400 ms pause comes before any addressing.
    if (!session.running || !SleepWhileRunning(session.running, 400)) {
        QuietAbort(session);
        return false;
    }
    WriteDeveloperLine("VPN Service: Configuring TUN interface...");
    if (!session.running) {
        QuietAbort(session);
        return false;
    }
    // One adapter name is used for the address, route and DNS commands that follow.
    const std::string adapter = TunnelAdapterNameForCommands();
    if (!AddressAdapter(session, adapter)) {
        return false;
    }

    // The server and DNS bypass routes are pinned before the tunnel becomes the default route, so
    // traffic to those addresses keeps the physical path; an incomplete bypass aborts the connect.
    if (!RouteServerAndDns(session, true)) {
        AbortConnect(
            session,
            std::string("ERROR: server bypass incomplete ") + kEmDash + " aborting connect", true);
        return false;
    }
    // The result of the further bypasses is not checked; only a stop ends the stage here.
    RouteFurtherBypasses(session, true);
    if (!session.running) {
        QuietAbort(session);
        return false;
    }
    if (routing::IPv6DefaultRoutePresent()) {
        WriteTunnelLog(std::string("diag: IPv6 default present ") + kEmDash +
                       " WFP will block non-tunnel IPv6 outbound at DNS-guard install");
    }

    // The SOCKS probe runs before the default route moves, so a failure here points at Xray's path
    // rather than at the tunnel routing.
    if (!ContinueAfterProbe(session, ProbeSocksPath(session, socksPort, ProbeStage::Tun2Socks),
                            std::string("ERROR: SOCKS data path not healthy ") + kEmDash +
                                " aborting connect (another tunnel or network conflict may be "
                                "interfering; retry)",
                            true)) {
        return false;
    }

    if (!MakeTunnelDefault(session, adapter)) {
        return false;
    }

    // This probe goes without a proxy and follows the routing table, so it now passes through the
    // adapter and tun2socks.
    if (!ContinueAfterProbe(
            session, ProbeTunnelPath(session, ProbeStage::Tun2Socks),
            std::string("ERROR: TUN data path not healthy ") + kEmDash + " aborting connect",
            true)) {
        return false;
    }

    routing::LogConnectDiagnostics(session.routes.physicalGateway,
                                   session.routes.primaryServerAddress);
    // The network profile is renamed twice, once before the DNS guard is applied and once after
    // it.
    wintun::WintunHolder::Instance().RenameNetworkProfile();
    if (!SleepWhileRunning(session.running, 200) || !session.running) {
        QuietAbort(session);
        return false;
    }
    // ApplyDnsProtectionOrAbort carries out its own abort, so a false result only needs to end the
    // stage.
    if (!ApplyDnsProtectionOrAbort(session, adapter)) {
        return false;
    }
    if (!session.running) {
        QuietAbort(session);
        return false;
    }
    wintun::WintunHolder::Instance().RenameNetworkProfile();
    // ready is set only after both probes, the route check and the DNS guard have succeeded; the
    // stats thread starts after that.
    session.ready = true;
    WriteTunnelLog("Tarnvel tunnel ready (SOCKS + TUN path + DNS guard)");
    WriteDeveloperLine("VPN Service: TUN interface configured and default route added");
    session.StartStatsThread();
    return true;
}

}  // namespace

// Monitoring starts only after a complete bring-up; every path that returns false has already
// aborted, quietly or with clean-up.
void RunTun2SocksStage(VpnService& session, std::uint16_t socksPort) {
    if (BringUp(session, socksPort)) {
        MonitorTunnel(session, true);
    }
}

}  // namespace tarnvel
