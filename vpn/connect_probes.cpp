/*
 * Proves the data path before the tunnel is declared ready, first through Xray's SOCKS port and
 * then along the system routes. Each attempt tries every configured probe URL in turn. Both loops
 * check the session's running flag, so a stop becomes Interrupted rather than Failed. Each try
 * writes one tunnel log line.
 */
#include "vpn/connect_probes.h"

#include <string>

#include "log/tunnel_log.h"
#include "vpn/data_path_probes.h"
#include "vpn/session_wait.h"
#include "vpn/vpn_service.h"

namespace tarnvel {

namespace {

// Worst-case pauses are 3 × 800 = 2400 ms for SOCKS and 4 × 600 = 2400 ms for the tunnel, plus the
// time each probe takes.
constexpr int kSocksAttempts = 4;
constexpr std::int32_t kSocksPauseMs = 800;
constexpr int kTunnelAttempts = 5;
constexpr std::int32_t kTunnelPauseMs = 600;

std::string Tail(const std::string& url, int attempt) {
    return " url=" + url + " attempt=" + std::to_string(attempt);
}

}  // namespace

ProbeOutcome ProbeSocksPath(VpnService& session, std::uint16_t socksPort, ProbeStage stage) {
    const bool tun2socks = stage == ProbeStage::Tun2Socks;
    // Port 0 means no usable SOCKS port, so the tun2socks stage fails at once.
    if (tun2socks && socksPort == 0) {
        return ProbeOutcome::Failed;
    }
    for (int attempt = 1; attempt <= kSocksAttempts; ++attempt) {
        if (!session.running) {
            return ProbeOutcome::Interrupted;
        }
        // Pauses come only between attempts, and a stop during a pause ends the probe as
        // Interrupted.
        if (attempt > 1 && !SleepWhileRunning(session.running, kSocksPauseMs)) {
            return ProbeOutcome::Interrupted;
        }
        for (const std::string& url : session.settings.probeUrls) {
            if (tun2socks && !session.running) {
                return ProbeOutcome::Interrupted;
            }
            // A non-negative return is the elapsed time in ms; a negative one means the request
            // failed.
            const std::int32_t elapsed = ProbeViaSocks(socksPort, url);
            if (elapsed >= 0) {
                WriteTunnelLog("pre-ready SOCKS probe OK (" + std::to_string(elapsed) + "ms)" +
                               Tail(url, attempt));
                return ProbeOutcome::Succeeded;
            }
            // With port 1080 on attempt 2, the tun2socks line reads "...FAILED socks=1080 url=U
            // attempt=2"; the native line drops Tail's leading space to give "...FAILED url=U
            // attempt=2".
            WriteTunnelLog(std::string("pre-ready SOCKS probe FAILED ") +
                           (tun2socks ? "socks=" + std::to_string(socksPort) : std::string()) +
                           Tail(url, attempt).substr(tun2socks ? 0 : 1));
        }
    }
    // With an empty URL list every attempt passes without a request, and the result is Failed if
    // the session still runs.
    return session.running ? ProbeOutcome::Failed : ProbeOutcome::Interrupted;
}

ProbeOutcome ProbeTunnelPath(VpnService& session, ProbeStage stage) {
    const bool tun2socks = stage == ProbeStage::Tun2Socks;
    for (int attempt = 1; attempt <= kTunnelAttempts; ++attempt) {
        if (!session.running) {
            return ProbeOutcome::Interrupted;
        }
        if (tun2socks) {
            // Only a recorded tun2socks that has exited fails here; in the native stage a missing
            // Xray record counts as dead through IsChildAlive(nullptr).
            if (session.tun2socksProcess && !IsChildAlive(session.tun2socksProcess.get())) {
                WriteTunnelLog("ERROR: tun2socks exited before TUN path probe");
                return ProbeOutcome::Failed;
            }
        } else if (!IsChildAlive(session.xrayProcess.get())) {
            WriteTunnelLog("ERROR: Xray exited before TUN path probe");
            return ProbeOutcome::Failed;
        }
        if (attempt > 1 && !SleepWhileRunning(session.running, kTunnelPauseMs)) {
            return ProbeOutcome::Interrupted;
        }
        for (const std::string& url : session.settings.probeUrls) {
            const std::int32_t elapsed = ProbeViaTun(url);
            if (elapsed >= 0) {
                WriteTunnelLog("pre-ready TUN path probe OK (" + std::to_string(elapsed) + "ms)" +
                               Tail(url, attempt));
                return ProbeOutcome::Succeeded;
            }
            WriteTunnelLog("pre-ready TUN path probe FAILED" + Tail(url, attempt));
        }
    }
    return ProbeOutcome::Failed;
}

}  // namespace tarnvel
