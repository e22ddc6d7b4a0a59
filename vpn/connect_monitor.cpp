/*
 * Watches the children of an up tunnel from the connect thread until one dies or the session
 * stops. It then tears down whatever no stop is already handling and joins the statistics thread.
 */
#include "vpn/connect_monitor.h"

#include <chrono>
#include <thread>

#include "log/tunnel_log.h"
#include "vpn/developer_stream.h"
#include "vpn/vpn_service.h"

namespace tarnvel {

namespace {

constexpr auto kMonitorPeriod = std::chrono::milliseconds(50);

bool HasExited(const std::unique_ptr<ChildProcess>& child) {
    // A missing record is not an exit, so an absent child never ends the monitor.
    return child && !IsChildAlive(child.get());
}

// True when the monitor must leave because `child` died.
bool ChildDied(VpnService& session, const std::unique_ptr<ChildProcess>& child, const char* line,
               bool printToo) {
    if (!HasExited(child)) {
        return false;
    }
    // During a stop a dead child is expected: nothing is logged and running is left to the stop,
    // but the monitor still leaves.
    if (!session.stopping) {
        if (printToo) {
            WriteDeveloperLine(line);
        }
        WriteTunnelLog(line);
        session.running = false;
    }
    return true;
}

}  // namespace

void MonitorTunnel(VpnService& session, bool watchTun2Socks) {
    while (session.running && !session.stopping) {
        // Xray's line goes to the developer stream only in the tun2socks stage; it always reaches
        // the tunnel log.
        if (ChildDied(session, session.xrayProcess, "Xray process exited unexpectedly",
                      watchTun2Socks)) {
            break;
        }
        if (watchTun2Socks && ChildDied(session, session.tun2socksProcess,
                                        "Tun2Socks process exited unexpectedly", true)) {
            break;
        }
        std::this_thread::sleep_for(kMonitorPeriod);
    }
    session.ready = false;
    // A stop runs its own clean-up, so the monitor runs it only when no stop is under way.
    if (!session.stopping) {
        session.CleanupFailedConnect();
    }
    session.JoinStatsThread();
}

}  // namespace tarnvel
