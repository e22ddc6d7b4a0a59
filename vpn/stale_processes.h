#pragma once
// Clean-up of Xray and tun2socks copies that an earlier run of the service
// left behind.

#include <cstddef>
#include <string>

namespace tarnvel {

// Lower-cases A to Z.
std::string FoldCase(std::string text);

// True for "xray.exe" and "tun2socks.exe" in any letter case.
bool IsTunnelChildName(const std::string& exeName);

// Terminates (exit code 0) every xray.exe and tun2socks.exe whose image path,
// folded, begins with `folder` (folded, ending with its separator).
// Processes that cannot be queried are skipped. Returns how many were ended.
std::size_t KillTunnelProcessesUnder(const std::string& folder);

// KillTunnelProcessesUnder the service executable's own folder.
void KillStaleTunnelProcesses();

}  // namespace tarnvel
