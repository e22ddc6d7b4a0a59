/*
 * Holds the exits every connect stage shares: a quiet abort after a stop, a logged abort with
 * optional diagnostics, and the decisions built on them for probe outcomes and DNS protection.
 * Both aborts run the session's failed-connect clean-up; only the logged one clears running.
 */
#include "vpn/connect_common.h"

#include "log/tunnel_log.h"
#include "routing/connect_diagnostics.h"
#include "vpn/hidden_command.h"
#include "vpn/session_dns.h"
#include "vpn/vpn_service.h"
#include "wintun/tunnel_adapter_name.h"

namespace tarnvel {

std::string TunnelAdapterNameForCommands() {
    std::string name = wintun::FindTunnelAdapterName();
    // Falls back to the fixed adapter name when no adapter is found, so commands always get a
    // name.
    return name.empty() ? std::string(wintun::kTunnelAdapterName) : name;
}

bool ContinueAfterProbe(VpnService& session, ProbeOutcome outcome, const std::string& failureLine,
                        bool withDiagnostics) {
    switch (outcome) {
        case ProbeOutcome::Succeeded:
            return true;
        case ProbeOutcome::Interrupted:
            QuietAbort(session);
            return false;
        case ProbeOutcome::Failed:
            AbortConnect(session, failureLine, withDiagnostics);
            return false;
    }
    // Only reached for a value outside the three enumerators, which also ends the stage.
    return false;
}

bool ApplyDnsProtectionOrAbort(VpnService& session, const std::string& adapter) {
    if (ApplySessionDnsProtection(session, adapter)) {
        return true;
    }
    // A failure with running already cleared is taken as a stop rather than a DNS error, so no
    // error line is written.
    if (!session.running) {
        QuietAbort(session);
        return false;
    }
    AbortConnect(session,
                 std::string("ERROR: DNS leak protection failed ") + kEmDash + " aborting connect",
                 false);
    return false;
}

void AbortConnect(VpnService& session, const std::string& line, bool withDiagnostics) {
    WriteTunnelLog(line);
    if (withDiagnostics) {
        // The diagnostics read the session's gateway and server address before the clean-up runs.
        routing::LogConnectDiagnostics(session.routes.physicalGateway,
                                       session.routes.primaryServerAddress);
    }
    session.CleanupFailedConnect();
    session.running = false;
}

void QuietAbort(VpnService& session) {
    session.CleanupFailedConnect();
}

bool RunConnectCommand(const std::string& command, bool logExitCode) {
    return RunHiddenCommand(command, kConnectCommandLimitMs, logExitCode);
}

}  // namespace tarnvel
