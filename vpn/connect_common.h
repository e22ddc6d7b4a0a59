#pragma once
// What every connect stage shares: the two ways to give up, and the command
// limit.

#include <cstdint>
#include <string>

#include "vpn/connect_probes.h"

namespace tarnvel {

class VpnService;

// U+2014 in UTF-8, as the connect stages' log lines carry it.
inline constexpr const char* kEmDash = "\xE2\x80\x94";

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

// Acts on a data path probe's outcome: true when it succeeded; a stop quits
// quietly; a failure aborts with `failureLine`. False ends the stage.
bool ContinueAfterProbe(VpnService& session, ProbeOutcome outcome, const std::string& failureLine,
                        bool withDiagnostics);

// The last step before "ready": DNS leak protection on `adapter`. False ends
// the stage (quietly when a stop cleared running).
bool ApplyDnsProtectionOrAbort(VpnService& session, const std::string& adapter);

// Runs a connect command through the hidden runner with the stage's limit.
bool RunConnectCommand(const std::string& command, bool logExitCode);

}  // namespace tarnvel
