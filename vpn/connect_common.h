#pragma once
// What every connect stage shares: the two ways to give up, and the command
// limit.

#include <cstdint>
#include <string>

namespace tarnvel {

class VpnService;

// Every command a connect stage runs is limited to this.
inline constexpr std::uint32_t kConnectCommandLimitMs = 15000;

// The adapter name the stages put into commands, taken once.
std::string TunnelAdapterNameForCommands();

// Writes `line` to the tunnel log, the connect diagnostics when asked, then
// the session's failed-connect clean-up, and clears running.
void AbortConnect(VpnService& session, const std::string& line, bool withDiagnostics);

// The session's failed-connect clean-up without a line: what happens when a
// wait ends because a stop cleared running.
void QuietAbort(VpnService& session);

// Runs a connect command through the hidden runner with the stage's limit.
bool RunConnectCommand(const std::string& command, bool logExitCode);

}  // namespace tarnvel
