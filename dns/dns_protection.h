#pragma once
// DNS and IPv6 leak protection of a VPN session, and the start-up recovery
// that undoes what a crashed run left behind.
//
// For the VPN session:
//   - connect, last step before "ready": ApplyDnsLeakProtection(tunnelName,
//     settings, running, dnsBackups); false aborts the connect.
//   - network clean-up (CleanupNetwork's stop step): StopDnsProtection(dnsBackups).
//   - stop sequence: WaitForDnsRestores(5000); shutdown teardown: 12000.
// `dnsBackups` is the session's own list (its in-memory DNS backup); keep it
// in the session object and pass the same list to every call.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "dns/dns_backup.h"

namespace tarnvel::dns {

// What the session supplies for one apply.
struct DnsApplySettings {
    std::vector<std::string> dnsServers;  // GetDnsServerList of the session
    std::string xrayPath;                 // the Xray executable the guard lets through
    bool bypassAppsActive = false;        // the session's blockedApps is not empty
};

// Serialises apply, restore and start-up recovery.
std::mutex& DnsLock();

// Background restores started and not finished.
std::atomic<int>& PendingDnsRestores();

// Neutralises DNS on every active physical adapter, gives the tunnel adapter
// the session's DNS servers, applies the name resolution policy and installs
// the DNS guard. Reads `running` between steps and stops when it is cleared.
// True only when the tunnel may be reported connected. Holds DnsLock.
bool ApplyDnsLeakProtection(const std::string& tunnelName, const DnsApplySettings& settings,
                            const std::atomic<bool>& running,
                            std::vector<DnsBackupEntry>& dnsBackups);

// Removes the guard and the policy, and restores the adapters of
// `dnsBackups` on a detached thread (the list is left empty).
void StopDnsProtection(std::vector<DnsBackupEntry>& dnsBackups);

// Removes whatever an earlier apply may have left: guard, policy, adapter DNS
// from `dnsBackups` or else from the backup file.
void RevertStaleDnsProtection(std::vector<DnsBackupEntry>& dnsBackups);

// Waits up to about `timeoutMs` for background restores, then for any apply
// or restore still holding DnsLock.
void WaitForDnsRestores(std::uint32_t timeoutMs);

// Once at service start, before the pipe server: purges split-tunnel and
// guard WFP objects, recovers the policy, drops tunnel routes and address,
// restores adapter DNS from the backup file. Holds DnsLock.
void StartupRecovery();

// Puts each adapter of `entries` back (metric, IPv4 DNS, IPv6 DNS to DHCP),
// then flushes the resolver cache.
void RestoreAdapterDns(const std::vector<DnsBackupEntry>& entries);

// DnsFlushResolverCache, then "ipconfig /flushdns".
void FlushDnsCache();

}  // namespace tarnvel::dns
