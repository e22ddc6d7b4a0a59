/*
 * Runs DNS leak protection for a session and undoes it on stop or at start-up.
 * ApplyDnsLeakProtection holds DnsLock while it reverts what an earlier apply left behind. For
 * each active non-loopback adapter it records the state in the session list and the backup file
 * before changing it, then sets the tunnel's DNS, applies the policy and installs the guard.
 * StopDnsProtection removes the guard and the policy at once and leaves restoring the adapters to
 * a detached thread that takes DnsLock. PendingDnsRestores counts those threads, so waiting and
 * file deletion can tell when a restore is still running.
 */
#include "dns/dns_protection.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "dns/adapter_dns.h"
#include "dns/dns_guard.h"
#include "dns/name_resolution_policy.h"
#include "log/tunnel_log.h"
#include "platform/ip_helper.h"
#include "routing/default_route.h"
#include "split/split_tunnel_purge.h"
#include "vpn/hidden_command.h"
#include "wintun/tunnel_adapter_name.h"

namespace tarnvel::dns {
namespace {

constexpr std::uint32_t kPhysicalCommandTimeoutMs = 1500;
constexpr std::uint32_t kTunnelIpv4TimeoutMs = 2500;
// Tunnel DNS takes at most this many servers; the rest of the session list is ignored.
constexpr std::size_t kMaxTunnelDnsServers = 3;

// Saves the in-memory backup when there is one, then logs the abort.
bool AbortWithBackup(const std::vector<DnsBackupEntry>& dnsBackups, const char* message) {
    // Skipped for an empty list, because saving an empty list would delete the file instead.
    if (!dnsBackups.empty()) {
        (void)SaveDnsBackup(dnsBackups);
    }
    WriteTunnelLog(message);
    return false;
}

DnsBackupEntry ReadAdapterState(const platform::AdapterInfo& adapter) {
    DnsBackupEntry entry;
    entry.name = adapter.friendlyName;
    entry.ifIndex = adapter.ifIndex;
    entry.dhcpEnabled = adapter.dhcpEnabled;
    for (platform::Ipv4Address server : adapter.ipv4DnsServers) {
        if (server != 0) {
            entry.servers.push_back(platform::FormatIpv4(server));
        }
    }
    // When the interface row cannot be read, metricKnown stays false, metric 0 and automaticMetric
    // true.
    if (std::optional<platform::IpInterfaceRow> row =
            platform::ReadIpv4Interface(adapter.ifIndex)) {
        entry.metricKnown = true;
        entry.metric = row->metric;
        entry.automaticMetric = row->useAutomaticMetric;
    }
    return entry;
}

enum class AdapterStep { Done, Skipped, Aborted };

// Saves one physical adapter's state, then points it at the stub.
AdapterStep NeutralizeAdapter(const platform::AdapterInfo& adapter,
                              const std::atomic<bool>& running,
                              std::vector<DnsBackupEntry>& dnsBackups) {
    const std::string& name = adapter.friendlyName;
    if (name.empty()) {
        return AdapterStep::Skipped;
    }
    if (!IsSafeAdapterName(name)) {
        WriteTunnelLog("dns-leak: skip unsafe adapter name");
        return AdapterStep::Skipped;
    }
    // The entry is appended and written to disk before any change, so a crash after this line
    // still finds this adapter in the file.
    DnsBackupEntry entry = ReadAdapterState(adapter);
    dnsBackups.push_back(entry);
    (void)SaveDnsBackup(dnsBackups);

    // The metric is changed only when it was read; it is set to kRaisedMetric with the automatic
    // metric off, and only a zero result is logged.
    if (entry.metricKnown) {
        platform::IpInterfaceRow row{entry.ifIndex, kRaisedMetric, false};
        if (platform::WriteIpv4Interface(row) == 0) {
            WriteTunnelLog("dns-leak: raised metric on " + name);
        }
    }
    RunHiddenCommand(DeleteDnsCommand("ipv4", name), kPhysicalCommandTimeoutMs, false);
    // A stop is checked only after the IPv4 delete; this adapter is already in the file, so the
    // caller returns without another save.
    if (!running.load()) {
        WriteTunnelLog("dns-leak: aborted mid-apply after neutralize start");
        return AdapterStep::Aborted;
    }
    RunHiddenCommand(DeleteDnsCommand("ipv6", name), kPhysicalCommandTimeoutMs, false);
    RunHiddenCommand(SetStaticDnsCommand(name, kStubDnsServer), kPhysicalCommandTimeoutMs, true);
    WriteTunnelLog("dns-leak: neutralized DNS on " + name + " (" +
                   std::to_string(entry.servers.size()) + " v4 server(s) saved)");
    return AdapterStep::Done;
}

// The tunnel adapter's DNS: at most three of the session's servers.
bool SetTunnelDns(const std::string& tunnelName, const std::vector<std::string>& servers,
                  const std::atomic<bool>& running) {
    // The first server is set static and the others are added with index i + 1, so servers[1] gets
    // 2 and servers[2] gets 3. An empty list sets no IPv4 DNS, and only the IPv6 delete runs.
    if (!servers.empty()) {
        RunHiddenCommand(SetStaticDnsCommand(tunnelName, servers.front()), kTunnelIpv4TimeoutMs,
                         true);
    }
    const std::size_t count = std::min(servers.size(), kMaxTunnelDnsServers);
    for (std::size_t i = 1; i < count; ++i) {
        if (!running.load()) {
            WriteTunnelLog("dns-leak: aborted while setting Tarnvel DNS");
            return false;
        }
        RunHiddenCommand(AddDnsCommand(tunnelName, servers[i], i + 1), kTunnelIpv4TimeoutMs, true);
    }
    // The tunnel's IPv6 DNS is cleared with the shorter physical-adapter timeout.
    RunHiddenCommand(DeleteDnsCommand("ipv6", tunnelName), kPhysicalCommandTimeoutMs, false);
    return true;
}

// Expects DnsLock to be held. The in-memory list wins, and the file is read only when the list is
// empty. The cache is flushed here only when nothing was restored.
void RevertStaleLocked(std::vector<DnsBackupEntry>& dnsBackups) {
    DnsGuard::Instance().Remove();
    RestorePolicy();
    if (!dnsBackups.empty()) {
        RestoreAdapterDns(dnsBackups);
        dnsBackups.clear();
        DeleteDnsBackup();
        return;
    }
    std::vector<DnsBackupEntry> fromDisk;
    if (LoadDnsBackup(fromDisk)) {
        RestoreAdapterDns(fromDisk);
        DeleteDnsBackup();
    } else {
        FlushDnsCache();
    }
}

}  // namespace

// Function-local statics, so the lock and the counter exist before any thread first uses them.
std::mutex& DnsLock() {
    static std::mutex lock;
    return lock;
}

std::atomic<int>& PendingDnsRestores() {
    static std::atomic<int> pending{0};
    return pending;
}

bool ApplyDnsLeakProtection(const std::string& tunnelName, const DnsApplySettings& settings,
                            const std::atomic<bool>& running,
                            std::vector<DnsBackupEntry>& dnsBackups) {
    std::lock_guard<std::mutex> lock(DnsLock());
    if (!running.load()) {
        return false;
    }
    // The tunnel name goes into command lines, so it must pass IsSafeAdapterName before anything
    // is changed.
    if (!IsSafeAdapterName(tunnelName)) {
        WriteTunnelLog("dns-leak: refusing unsafe Tarnvel adapter name for netsh");
        return false;
    }
    RevertStaleLocked(dnsBackups);
    if (!running.load()) {
        return false;
    }

    // Starts an empty list for this apply.
    dnsBackups.clear();
    std::uint64_t tunnelLuid = 0;
    std::optional<std::vector<platform::AdapterInfo>> adapters = platform::ListAdapters();
    // If listing fails, no adapter is neutralised and tunnelLuid stays 0, so the apply fails at
    // the LUID check after tunnel DNS and policy are set.
    if (!adapters) {
        WriteTunnelLog("dns-leak: GetAdaptersAddresses size failed");
    } else {
        for (const platform::AdapterInfo& adapter : *adapters) {
            if (!running.load()) {
                return AbortWithBackup(dnsBackups, "dns-leak: aborted mid-apply (stop requested)");
            }
            if (adapter.friendlyName.empty() ||
                adapter.type == platform::AdapterType::SoftwareLoopback || !adapter.operUp) {
                continue;
            }
            // The tunnel adapter is found by name and its LUID kept for the guard; it is never
            // neutralised, and if several names match, the last one wins.
            if (wintun::IsTunnelAdapterName(adapter.friendlyName)) {
                tunnelLuid = adapter.luid;
                continue;
            }
            // A skipped adapter is passed over; on Aborted the file was already saved inside
            // NeutralizeAdapter.
            if (NeutralizeAdapter(adapter, running, dnsBackups) == AdapterStep::Aborted) {
                return false;
            }
        }
    }
    if (!running.load()) {
        return AbortWithBackup(dnsBackups, "dns-leak: aborted before tunnel DNS (stop requested)");
    }

    (void)SaveDnsBackup(dnsBackups);
    // When no adapter was neutralised, the save just before this deletes the backup file.
    if (!SetTunnelDns(tunnelName, settings.dnsServers, running)) {
        return false;
    }
    ApplyPolicy();
    // Checked after the policy is applied; the false return leaves the adapters, the policy and
    // the backup file as they are.
    if (tunnelLuid == 0) {
        WriteTunnelLog(
            "dns-leak: ERROR Tarnvel LUID missing \xE2\x80\x94 refusing CONNECTED without WFP DNS "
            "guard");
        return false;
    }
    if (!DnsGuard::Instance().Install(tunnelLuid, settings.xrayPath, settings.dnsServers)) {
        WriteTunnelLog("dns-leak: ERROR WFP DNS guard install failed");
        return false;
    }
    if (settings.bypassAppsActive) {
        WriteTunnelLog(
            "dns-leak: split/bypass apps active \xE2\x80\x94 physical DNS still stubbed + DNS "
            "guard ON (no ISP DNS leak)");
    }
    FlushDnsCache();
    std::string line = "dns-leak: Tarnvel OS DNS set to ";
    if (!settings.dnsServers.empty()) {
        line += settings.dnsServers.front();
    }
    // The log shows at most the first two servers.
    if (settings.dnsServers.size() > 1) {
        line += " / " + settings.dnsServers[1];
    }
    WriteTunnelLog(line);
    return true;
}

void RevertStaleDnsProtection(std::vector<DnsBackupEntry>& dnsBackups) {
    // Unlike ApplyDnsLeakProtection, this does not take DnsLock itself.
    RevertStaleLocked(dnsBackups);
}

void StopDnsProtection(std::vector<DnsBackupEntry>& dnsBackups) {
    DnsGuard::Instance().Remove();
    RestorePolicy();
    if (!dnsBackups.empty()) {
        // The list moves into the thread's capture; clearing the moved-from vector leaves the
        // caller's list empty.
        std::vector<DnsBackupEntry> entries = std::move(dnsBackups);
        dnsBackups.clear();
        // Raised before the thread starts, so a waiter that checks at once still sees the restore.
        PendingDnsRestores().fetch_add(1);
        std::thread([entries = std::move(entries)] {
            std::lock_guard<std::mutex> lock(DnsLock());
            RestoreAdapterDns(entries);
            DeleteDnsBackup();
            PendingDnsRestores().fetch_sub(1);
        }).detach();
        return;
    }
    // The file is left alone while a background restore runs, because that thread deletes it
    // itself once its adapters are back.
    if (PendingDnsRestores().load() <= 0) {
        DeleteDnsBackup();
    }
}

void WaitForDnsRestores(std::uint32_t timeoutMs) {
    // Polls every 100 ms for at least one round; 5000 gives 50 rounds. The lock below then waits
    // for any holder without a time limit.
    const std::uint32_t rounds = std::max<std::uint32_t>(1, timeoutMs / 100);
    for (std::uint32_t i = 0; i < rounds && PendingDnsRestores().load() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::lock_guard<std::mutex> lock(DnsLock());
}

void StartupRecovery() {
    // Each undo step runs under DnsLock, with adapter DNS last; the route and address results are
    // ignored.
    std::lock_guard<std::mutex> lock(DnsLock());
    split::PurgeSplitTunnelLeftovers();
    DnsGuard::PurgeStale();
    RecoverOrphanedPolicy();
    (void)routing::DropTunnelDefaultRoutes();
    (void)routing::ClearTunnelAddress();
    std::vector<DnsBackupEntry> entries;
    if (LoadDnsBackup(entries)) {
        WriteTunnelLog("dns-leak: recovering orphaned physical DNS from disk backup");
        RestoreAdapterDns(entries);
        DeleteDnsBackup();
    }
}

}  // namespace tarnvel::dns
