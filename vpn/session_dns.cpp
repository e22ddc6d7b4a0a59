// The session's DNS leak protection calls, over the DNS subsystem.
#include "vpn/session_dns.h"

#include <vector>

#include "dns/dns_guard.h"
#include "dns/dns_protection.h"
#include "dns/name_resolution_policy.h"
#include "vpn/vpn_service.h"
#include "xrayconfig/dns_servers.h"

namespace tarnvel {

// Holds the adapter DNS settings saved by ApplyDnsLeakProtection; StopDnsProtection later reads
// them back through session.dns().
struct SessionDnsState {
    std::vector<dns::DnsBackupEntry> backups;
};

std::shared_ptr<SessionDnsState> MakeSessionDnsState() {
    return std::make_shared<SessionDnsState>();
}

bool ApplySessionDnsProtection(VpnService& session, const std::string& adapterName) {
    // The settings are the configured DNS server list, the Xray path, and whether any apps are set
    // to be blocked.
    const dns::DnsApplySettings settings{xrayconfig::GetDnsServerList(session.configuredDnsServers),
                                         session.xrayPath, !session.metadata.blockedApps.empty()};
    return dns::ApplyDnsLeakProtection(adapterName, settings, session.running,
                                       session.dns().backups);
}

void StopSessionDnsProtection(VpnService& session) {
    dns::StopDnsProtection(session.dns().backups);
}

// The guard is removed before the resolution policy is restored.
void RemoveDnsGuardAndPolicy() {
    dns::DnsGuard::Instance().Remove();
    dns::RestorePolicy();
}

void WaitForSessionDnsRestores(std::uint32_t timeoutMs) {
    dns::WaitForDnsRestores(timeoutMs);
}

}  // namespace tarnvel
