// The session's DNS leak protection calls. The adapter DNS protection is not
// part of this build yet: applying it reports success without changing DNS,
// which the log states, and the tear-down calls have nothing to undo.
#include "vpn/session_dns.h"

#include "log/tunnel_log.h"

namespace tarnvel {

struct SessionDnsState {};

std::shared_ptr<SessionDnsState> MakeSessionDnsState() {
    return std::make_shared<SessionDnsState>();
}

bool ApplySessionDnsProtection(VpnService&, const std::string&) {
    WriteTunnelLog("dns-leak: protection not available in this build");
    return true;
}

void StopSessionDnsProtection(VpnService&) {}

void RemoveDnsGuardAndPolicy() {}

void WaitForSessionDnsRestores(std::uint32_t) {}

}  // namespace tarnvel
