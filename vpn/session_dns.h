#pragma once
// The VPN session's side of DNS leak protection: the calls the connect
// stages and the stop make, and the per-session state they keep.

#include <cstdint>
#include <memory>
#include <string>

namespace tarnvel {

class VpnService;

// The adapter DNS state saved while protection is applied.
struct SessionDnsState;
std::shared_ptr<SessionDnsState> MakeSessionDnsState();

// Rewrites adapter DNS, installs the DNS guard and the resolution policy for
// the tunnel adapter `adapterName`. False when the connect must abort.
bool ApplySessionDnsProtection(VpnService& session, const std::string& adapterName);

// Tears protection down (the network clean-up calls it).
void StopSessionDnsProtection(VpnService& session);

// Removes the DNS guard, then restores the resolution policy.
void RemoveDnsGuardAndPolicy();

// Waits up to `timeoutMs` for background adapter DNS restores.
void WaitForSessionDnsRestores(std::uint32_t timeoutMs);

}  // namespace tarnvel
