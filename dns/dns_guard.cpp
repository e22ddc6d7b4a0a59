/*
 * Builds and installs the WFP filter set of the DNS guard and tracks the filters it added.
 * CollectPermitHosts reduces the session's server strings to at most four distinct IPv4 addresses.
 * BuildGuardFilters turns those addresses into an ordered list of permit and block filters.
 * InstallLocked adds the whole list inside one engine transaction, so a failed add aborts every
 * object of the set. mutex_ guards the session, installed_ and filterIds_. Each public member
 * takes the mutex and calls a Locked variant, and an install always begins with RemoveLocked, so a
 * second install replaces the first.
 */
#include "dns/dns_guard.h"

#include <algorithm>

#include "log/tunnel_log.h"
#include "split/split_tunnel_purge.h"

namespace tarnvel::dns {
namespace {

using platform::WfpCondition;
using platform::WfpField;
using platform::WfpFilter;
using platform::WfpMatch;
using platform::WfpValueType;

// IP protocol numbers matched by the IpProtocol conditions: 17 for UDP, 6 for TCP.
constexpr std::uint8_t kUdp = 17;
constexpr std::uint8_t kTcp = 6;
constexpr std::uint16_t kDnsPort = 53;
// Permits weigh more than blocks in the same sublayer, so Xray's port-53 traffic to a listed host
// meets its permit before the DNS block at that layer.
constexpr std::uint8_t kPermitWeight = 15;
constexpr std::uint8_t kBlockWeight = 8;
constexpr std::uint16_t kSublayerWeight = 0x8000;

// The key is a fixed constant, so the parse result is dereferenced without a check; the same holds
// for SublayerKey below.
platform::Guid ProviderKey() {
    return *platform::ParseGuid(kGuardProviderKey);
}

platform::Guid SublayerKey() {
    return *platform::ParseGuid(kGuardSublayerKey);
}

// A numeric condition; the empty blob at the end is only used by byte-blob conditions such as the
// app id.
WfpCondition Number(WfpField field, WfpValueType type, std::uint64_t value,
                    WfpMatch match = WfpMatch::Equal) {
    return WfpCondition{field, match, type, value, {}};
}

// Every filter of the set goes into the guard's own sublayer, where the two weights order the
// permits against the blocks.
WfpFilter BaseFilter(const char* displayName, platform::WfpLayer layer, platform::WfpAction action,
                     std::uint8_t weight) {
    WfpFilter filter;
    filter.displayName = displayName;
    filter.layer = layer;
    filter.sublayerKey = SublayerKey();
    filter.weight = weight;
    filter.action = action;
    return filter;
}

// Status codes go into the log as plain decimal numbers.
std::string StatusText(std::uint32_t status) {
    return std::to_string(status);
}

}  // namespace

std::vector<platform::Ipv4Address> CollectPermitHosts(const std::vector<std::string>& dnsServers) {
    std::vector<platform::Ipv4Address> hosts;
    for (const std::string& server : dnsServers) {
        // Checked before parsing, so strings after the fourth kept host are neither parsed nor
        // logged.
        if (hosts.size() >= kMaxPermitHosts) {
            break;
        }
        std::optional<platform::Ipv4Address> address =
            server.empty() ? std::nullopt : platform::ParseIpv4(server);
        if (!address) {
            WriteTunnelLog("dns-guard: skip invalid DNS permit host " + server);
            continue;
        }
        if (std::find(hosts.begin(), hosts.end(), *address) == hosts.end()) {
            hosts.push_back(*address);
        }
    }
    return hosts;
}

std::vector<GuardFilter> BuildGuardFilters(std::uint64_t tunnelLuid,
                                           const std::vector<std::uint8_t>& xrayAppId,
                                           const std::vector<platform::Ipv4Address>& hosts) {
    using platform::WfpAction;
    using platform::WfpLayer;
    std::vector<GuardFilter> set;
    for (platform::Ipv4Address host : hosts) {
        // Two permits per host, one for each protocol, and each one is keyed on Xray's app id.
        for (std::uint8_t protocol : {kUdp, kTcp}) {
            WfpFilter permit =
                BaseFilter("Tarnvel allow Xray DNS bypass", WfpLayer::AleAuthConnectV4,
                           WfpAction::Permit, kPermitWeight);
            WfpCondition app{WfpField::AleAppId, WfpMatch::Equal, WfpValueType::ByteBlob, 0,
                             xrayAppId};
            permit.conditions = {
                app,
                Number(WfpField::IpProtocol, WfpValueType::Uint8, protocol),
                Number(WfpField::IpRemotePort, WfpValueType::Uint16, kDnsPort),
                Number(WfpField::IpRemoteAddress, WfpValueType::Uint32, host),
            };
            set.push_back({std::move(permit), "dns-guard: permit filter failed ", ""});
        }
    }
    // Matches every local interface except the tunnel's LUID, so no block in this set applies to
    // tunnel traffic.
    const WfpCondition notTunnel =
        Number(WfpField::IpLocalInterface, WfpValueType::Uint64, tunnelLuid, WfpMatch::NotEqual);
    struct BlockKind {
        WfpLayer layer;
        std::uint8_t protocol;
        const char* suffix;
    };
    // Four DNS blocks, one for each combination of IP version and protocol; the suffix tells them
    // apart in the failure log.
    for (const BlockKind& kind : {BlockKind{WfpLayer::AleAuthConnectV4, kUdp, " v4 udp"},
                                  BlockKind{WfpLayer::AleAuthConnectV4, kTcp, " v4 tcp"},
                                  BlockKind{WfpLayer::AleAuthConnectV6, kUdp, " v6 udp"},
                                  BlockKind{WfpLayer::AleAuthConnectV6, kTcp, " v6 tcp"}}) {
        WfpFilter block =
            BaseFilter("Tarnvel DNS leak guard", kind.layer, WfpAction::Block, kBlockWeight);
        block.conditions = {
            Number(WfpField::IpProtocol, WfpValueType::Uint8, kind.protocol),
            Number(WfpField::IpRemotePort, WfpValueType::Uint16, kDnsPort),
            notTunnel,
        };
        set.push_back({std::move(block), "dns-guard: FwpmFilterAdd failed ", kind.suffix});
    }
    // Carries only the not-tunnel condition, so it blocks every outbound IPv6 connection off the
    // tunnel, including the v6 DNS already blocked above.
    WfpFilter ipv6 = BaseFilter("Tarnvel IPv6 leak guard", WfpLayer::AleAuthConnectV6,
                                WfpAction::Block, kBlockWeight);
    ipv6.conditions = {notTunnel};
    set.push_back({std::move(ipv6), "dns-guard: IPv6 outbound block failed ", ""});
    // The set holds 2 × hosts + 5 filters; with the four-host cap that is at most 13.
    return set;
}

// A function-local static, initialised once on first call even under concurrent calls, and
// destroyed at exit, where the destructor calls Remove.
DnsGuard& DnsGuard::Instance() {
    static DnsGuard guard;
    return guard;
}

DnsGuard::~DnsGuard() {
    Remove();
}

bool DnsGuard::IsInstalled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return installed_;
}

// Keeps the first session it gets, and later calls return true without reopening. The caller must
// hold mutex_.
bool DnsGuard::OpenEngine() {
    if (engine_) {
        return true;
    }
    platform::WfpOpenResult opened = platform::OpenWfpEngine(true);
    // A success status without a session also counts as failure.
    if (opened.status != platform::kWfpOk || !opened.session) {
        WriteTunnelLog("dns-guard: FwpmEngineOpen failed " + StatusText(opened.status));
        return false;
    }
    engine_ = std::move(opened.session);
    return true;
}

void DnsGuard::Remove() {
    std::lock_guard<std::mutex> lock(mutex_);
    RemoveLocked();
}

void DnsGuard::RemoveLocked() {
    // With neither a session nor an installed set there is nothing to delete, but the id list is
    // still cleared.
    if (!engine_ && !installed_) {
        filterIds_.clear();
        return;
    }
    // If no session can be opened, the ids cannot be deleted; the state is reset anyway so
    // IsInstalled reports false.
    if (!OpenEngine()) {
        installed_ = false;
        filterIds_.clear();
        return;
    }
    // Ids of 0 are skipped and every delete result is ignored; the sublayer and the provider are
    // then deleted by key.
    for (std::uint64_t id : filterIds_) {
        if (id != 0) {
            (void)engine_->DeleteFilterById(id);
        }
    }
    filterIds_.clear();
    (void)engine_->DeleteSublayerByKey(SublayerKey());
    (void)engine_->DeleteProviderByKey(ProviderKey());
    installed_ = false;
    // The session is closed, so the next install or remove opens a new one.
    engine_.reset();
    WriteTunnelLog("dns-guard: removed");
}

bool DnsGuard::Install(std::uint64_t tunnelLuid, const std::string& xrayPath,
                       const std::vector<std::string>& dnsServers) {
    std::lock_guard<std::mutex> lock(mutex_);
    return InstallLocked(tunnelLuid, xrayPath, dnsServers);
}

bool DnsGuard::InstallLocked(std::uint64_t tunnelLuid, const std::string& xrayPath,
                             const std::vector<std::string>& dnsServers) {
    // The previous set is always removed first, so a failed install leaves no guard at all rather
    // than the old one.
    RemoveLocked();
    if (tunnelLuid == 0) {
        WriteTunnelLog("dns-guard: missing Tarnvel LUID");
        return false;
    }
    if (!OpenEngine()) {
        return false;
    }
    // Provider, sublayer and filters share one transaction, and every failure below aborts it, so
    // none of them stay.
    if (std::uint32_t status = engine_->BeginTransaction(); status != platform::kWfpOk) {
        WriteTunnelLog("dns-guard: TransactionBegin failed " + StatusText(status));
        return false;
    }
    (void)engine_->AddProvider(ProviderKey(), "Tarnvel");
    // The provider add is not checked; only the sublayer add can fail at this step, and a sublayer
    // that already exists is accepted.
    const std::uint32_t sublayer =
        engine_->AddSublayer(SublayerKey(), "Tarnvel DNS Guard", kSublayerWeight, std::nullopt);
    if (sublayer != platform::kWfpOk && sublayer != platform::kWfpAlreadyExists) {
        WriteTunnelLog("dns-guard: SubLayerAdd failed " + StatusText(sublayer));
        (void)engine_->AbortTransaction();
        return false;
    }
    std::vector<std::uint8_t> appId;
    // A failed app id lookup clears the id and falls through to the empty-id check below.
    if (!xrayPath.empty()) {
        if (std::uint32_t status = platform::WfpAppIdFromFileName(xrayPath, appId);
            status != platform::kWfpOk) {
            WriteTunnelLog("dns-guard: FwpmGetAppIdFromFileName failed " + StatusText(status));
            appId.clear();
        }
    }
    // Without Xray's app id the permits would match any process, so the install refuses instead.
    if (appId.empty()) {
        WriteTunnelLog("dns-guard: missing xray AppID \xE2\x80\x94 refusing permit-any DNS hosts");
        (void)engine_->AbortTransaction();
        return false;
    }
    const std::vector<platform::Ipv4Address> hosts = CollectPermitHosts(dnsServers);
    if (hosts.empty()) {
        WriteTunnelLog("dns-guard: no valid DNS permit hosts");
        (void)engine_->AbortTransaction();
        return false;
    }
    filterIds_.clear();
    bool complete = true;
    for (const GuardFilter& entry : BuildGuardFilters(tunnelLuid, appId, hosts)) {
        // Caps the ids at kMaxGuardFilters (24); the builder yields at most 13.
        if (filterIds_.size() >= kMaxGuardFilters) {
            complete = false;
            break;
        }
        std::uint64_t id = 0;
        const std::uint32_t status = engine_->AddFilter(entry.filter, id);
        if (status != platform::kWfpOk) {
            WriteTunnelLog(entry.failurePrefix + StatusText(status) + entry.failureSuffix);
            complete = false;
            break;
        }
        // Ids are collected before the commit; every failure path below clears them.
        filterIds_.push_back(id);
    }
    if (!complete) {
        (void)engine_->AbortTransaction();
        filterIds_.clear();
        WriteTunnelLog("dns-guard: install aborted");
        return false;
    }
    // On a failed commit the ids are dropped and installed_ stays false, while the session stays
    // open.
    if (std::uint32_t status = engine_->CommitTransaction(); status != platform::kWfpOk) {
        WriteTunnelLog("dns-guard: commit failed " + StatusText(status));
        filterIds_.clear();
        return false;
    }
    // Set only after a successful commit.
    installed_ = true;
    WriteTunnelLog("dns-guard: blocking DNS + IPv6 outbound on non-Tarnvel interfaces (" +
                   std::to_string(filterIds_.size()) + " filters)");
    return true;
}

// Static and does not take mutex_; it deletes by the two fixed keys, so it reaches objects no live
// DnsGuard knows about.
void DnsGuard::PurgeStale() {
    if (split::PurgeWfpObjects(ProviderKey(), SublayerKey())) {
        WriteTunnelLog("dns-guard: purged stale filters/provider/sublayer (if present)");
    }
}

}  // namespace tarnvel::dns
