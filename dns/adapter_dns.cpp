/*
 * Puts saved adapter DNS settings back by running netsh command lines built from each backup
 * entry, and also restores the IPv4 interface metric through the platform IP helper. For each
 * entry the order is name check, metric, then IPv4 DNS as either DHCP or a static list, and IPv6
 * is reset to DHCP only after the IPv4 step succeeds. Once all entries are done, the resolver
 * cache is flushed both through the platform call and with ipconfig.
 */
#include "dns/adapter_dns.h"

#include "dns/dns_protection.h"
#include "log/tunnel_log.h"
#include "platform/ip_helper.h"
#include "platform/resolver_cache.h"
#include "vpn/hidden_command.h"

namespace tarnvel::dns {
namespace {

// Timeouts given to RunHiddenCommand for each restore and flush command.
constexpr std::uint32_t kRestoreTimeoutMs = 1500;
constexpr std::uint32_t kIpv6RestoreTimeoutMs = 1200;
constexpr std::uint32_t kFlushTimeoutMs = 1500;

// Entries with an unknown metric or interface index 0 are skipped. Otherwise the current row is
// read, only its two metric fields are overwritten, and it is written back, with the write's
// result ignored.
void RestoreMetric(const DnsBackupEntry& entry) {
    if (!entry.metricKnown || entry.ifIndex == 0) {
        return;
    }
    std::optional<platform::IpInterfaceRow> row = platform::ReadIpv4Interface(entry.ifIndex);
    if (!row) {
        return;
    }
    row->useAutomaticMetric = entry.automaticMetric;
    row->metric = entry.metric;
    (void)platform::WriteIpv4Interface(*row);
}

// False when the static list could not be put back because its first
// server is not a valid address.
bool RestoreIpv4Dns(const DnsBackupEntry& entry) {
    // DHCP is used when the adapter had it, or when no valid server survived decoding.
    if (entry.dhcpEnabled || entry.servers.empty()) {
        RunHiddenCommand(SetDhcpDnsCommand("ipv4", entry.name), kRestoreTimeoutMs, true);
        return true;
    }
    if (!IsValidIPv4(entry.servers.front())) {
        WriteTunnelLog("dns-leak: skip static DNS \xE2\x80\x94 unsafe address");
        return false;
    }
    RunHiddenCommand(SetStaticDnsCommand(entry.name, entry.servers.front()), kRestoreTimeoutMs,
                     true);
    // The second server gets index 2, the third index 3, and so on by position. A skipped invalid
    // server still uses up its index number.
    for (std::size_t i = 1; i < entry.servers.size(); ++i) {
        if (IsValidIPv4(entry.servers[i])) {
            RunHiddenCommand(AddDnsCommand(entry.name, entry.servers[i], i + 1), kRestoreTimeoutMs,
                             true);
        }
    }
    return true;
}

}  // namespace

std::string NetshNameArgument(std::string_view name) {
    std::size_t trailing = 0;
    // Counts the backslashes at the end of the name: "Eth\\" has two, which are doubled into
    // name="Eth\\\\". A name without a trailing backslash is quoted unchanged.
    while (trailing < name.size() && name[name.size() - 1 - trailing] == '\\') {
        ++trailing;
    }
    std::string argument = "name=\"";
    argument += name;
    argument.append(trailing, '\\');
    argument += '"';
    return argument;
}

std::string DeleteDnsCommand(std::string_view family, std::string_view name) {
    return "netsh interface " + std::string(family) + " delete dns " + NetshNameArgument(name) +
           " all";
}

std::string SetStaticDnsCommand(std::string_view name, std::string_view server) {
    return "netsh interface ipv4 set dns " + NetshNameArgument(name) + " static " +
           std::string(server) + " primary validate=no";
}

std::string AddDnsCommand(std::string_view name, std::string_view server, std::size_t index) {
    return "netsh interface ipv4 add dns " + NetshNameArgument(name) + " " + std::string(server) +
           " index=" + std::to_string(index) + " validate=no";
}

std::string SetDhcpDnsCommand(std::string_view family, std::string_view name) {
    return "netsh interface " + std::string(family) + " set dns " + NetshNameArgument(name) +
           " dhcp";
}

void RestoreAdapterDns(const std::vector<DnsBackupEntry>& entries) {
    for (const DnsBackupEntry& entry : entries) {
        // Names are checked again here before they are placed in a shell command line. A rejected
        // entry gets neither metric nor DNS changes.
        if (!IsSafeAdapterName(entry.name)) {
            WriteTunnelLog("dns-leak: skip restore \xE2\x80\x94 unsafe adapter name");
            continue;
        }
        RestoreMetric(entry);
        if (!RestoreIpv4Dns(entry)) {
            continue;
        }
        // IPv6 DNS goes back to DHCP, whatever the entry held.
        RunHiddenCommand(SetDhcpDnsCommand("ipv6", entry.name), kIpv6RestoreTimeoutMs, true);
        WriteTunnelLog("dns-leak: restored DNS on " + entry.name);
    }
    // Runs once after the loop, even for an empty list.
    FlushDnsCache();
}

void FlushDnsCache() {
    (void)platform::FlushResolverCache();
    RunHiddenCommand("ipconfig /flushdns", kFlushTimeoutMs, false);
}

}  // namespace tarnvel::dns
