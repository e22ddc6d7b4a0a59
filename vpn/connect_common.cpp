#include "vpn/connect_common.h"

#include "log/tunnel_log.h"
#include "routing/connect_diagnostics.h"
#include "vpn/hidden_command.h"
#include "vpn/vpn_service.h"
#include "wintun/tunnel_adapter_name.h"

namespace tarnvel {

std::string TunnelAdapterNameForCommands() {
    std::string name = wintun::FindTunnelAdapterName();
    return name.empty() ? std::string(wintun::kTunnelAdapterName) : name;
}

void AbortConnect(VpnService& session, const std::string& line, bool withDiagnostics) {
    WriteTunnelLog(line);
    if (withDiagnostics) {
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
