// The WFP DNS guard on the emulated filtering engine, and the purges of
// objects an earlier process left behind.

#include <gtest/gtest.h>

#include <algorithm>

#include "dns/dns_guard.h"
#include "platform/host/winsim/machine_store.h"
#include "split/split_tunnel_purge.h"
#include "tests/dns/dns_fixture.h"

namespace tarnvel::testing {
namespace {

namespace winsim = platform::winsim;
using platform::WfpField;
using platform::WfpFilter;

// A fixed nonzero LUID handed to Install; every DNS block filter's IpLocalInterface NotEqual
// condition must carry exactly this number.
constexpr std::uint64_t kLuid = 0x0035000001000000;

// Reads the emulated engine's filters in the order the machine store lists them; the index checks
// below depend on that order matching the order of installation.
std::vector<WfpFilter> EngineFilters() {
    std::vector<WfpFilter> filters;
    for (const winsim::WfpFilterRecord& record : winsim::ReadMachine().wfpFilters) {
        filters.push_back(record.filter);
    }
    return filters;
}

// Linear search for the first condition on the given field; returns nullptr when the filter has
// none.
const platform::WfpCondition* Condition(const WfpFilter& filter, WfpField field) {
    for (const platform::WfpCondition& condition : filter.conditions) {
        if (condition.field == field) {
            return &condition;
        }
    }
    return nullptr;
}

// One parameterised case: the servers handed to Install and the IPv4 hosts expected to get permit
// filters, in filter order.
struct PermitCase {
    const char* label;
    std::vector<std::string> servers;
    std::vector<std::string> permitted;  // in order
};

class DnsGuardPermits : public DnsMachineTest, public ::testing::WithParamInterface<PermitCase> {};

// Expected layout: two permits per distinct host, then four DNS blocks, then one IPv6 block. For
// example, two hosts give 2*2+5 = 9 filters, which is the same count the protection test expects
// for the default pair.
TEST_P(DnsGuardPermits, FilterSetFollowsTheDistinctHosts) {
    const PermitCase& c = GetParam();
    ASSERT_TRUE(dns::DnsGuard::Instance().Install(kLuid, XrayPath(), c.servers));
    const std::vector<WfpFilter> filters = EngineFilters();
    ASSERT_EQ(filters.size(), 2 * c.permitted.size() + 5);
    // The log line reports the same total the engine holds, so a partial install would show up as
    // a mismatch here.
    EXPECT_NE(Log().find("dns-guard: blocking DNS + IPv6 outbound on non-Tarnvel interfaces (" +
                         std::to_string(filters.size()) + " filters)"),
              std::string::npos);

    for (std::size_t i = 0; i < c.permitted.size(); ++i) {
        for (std::size_t j = 0; j < 2; ++j) {
            // Filter 2i is the UDP permit (protocol 17) and 2i+1 the TCP permit (protocol 6) for
            // host i; e.g. the second host of default_pair sits at indices 2 and 3.
            const WfpFilter& permit = filters[2 * i + j];
            EXPECT_EQ(permit.displayName, "Tarnvel allow Xray DNS bypass");
            EXPECT_EQ(permit.action, platform::WfpAction::Permit);
            // Permits carry weight 15 against the blocks' 8, so inside the shared sublayer a
            // permit ranks above the block for the same connection.
            EXPECT_EQ(permit.weight, 15);
            EXPECT_EQ(permit.layer, platform::WfpLayer::AleAuthConnectV4);
            ASSERT_EQ(permit.conditions.size(), 4u);
            // The non-empty AppId condition ties each permit to the executable from XrayPath(),
            // not to every process.
            EXPECT_FALSE(Condition(permit, WfpField::AleAppId)->bytes.empty());
            EXPECT_EQ(Condition(permit, WfpField::IpProtocol)->number, j == 0 ? 17u : 6u);
            EXPECT_EQ(Condition(permit, WfpField::IpRemotePort)->number, 53u);
            // The remote address is compared as a Uint32 from ParseIpv4, so only dotted IPv4 hosts
            // can ever appear in a permit.
            EXPECT_EQ(Condition(permit, WfpField::IpRemoteAddress)->number,
                      *platform::ParseIpv4(c.permitted[i]));
            EXPECT_EQ(Condition(permit, WfpField::IpRemoteAddress)->type,
                      platform::WfpValueType::Uint32);
        }
    }
    // Blocks start right after the permits; with four hosts, for example, the first block is
    // filter 8.
    const std::size_t blocks = 2 * c.permitted.size();
    // Expected block order: UDP then TCP, first on the IPv4 connect layer, then on IPv6.
    const std::pair<platform::WfpLayer, std::uint64_t> dnsBlocks[] = {
        {platform::WfpLayer::AleAuthConnectV4, 17},
        {platform::WfpLayer::AleAuthConnectV4, 6},
        {platform::WfpLayer::AleAuthConnectV6, 17},
        {platform::WfpLayer::AleAuthConnectV6, 6}};
    for (std::size_t k = 0; k < 4; ++k) {
        const WfpFilter& block = filters[blocks + k];
        EXPECT_EQ(block.displayName, "Tarnvel DNS leak guard");
        EXPECT_EQ(block.action, platform::WfpAction::Block);
        EXPECT_EQ(block.weight, 8);
        EXPECT_EQ(block.layer, dnsBlocks[k].first);
        EXPECT_EQ(Condition(block, WfpField::IpProtocol)->number, dnsBlocks[k].second);
        const platform::WfpCondition* local = Condition(block, WfpField::IpLocalInterface);
        ASSERT_NE(local, nullptr);
        // NotEqual against kLuid makes each block match traffic leaving by any interface other
        // than the tunnel, so port-53 traffic through the tunnel is not caught.
        EXPECT_EQ(local->match, platform::WfpMatch::NotEqual);
        EXPECT_EQ(local->number, kLuid);
    }
    // The last filter is the IPv6 guard, which carries a single NotEqual condition and no protocol
    // match.
    const WfpFilter& ipv6 = filters.back();
    EXPECT_EQ(ipv6.displayName, "Tarnvel IPv6 leak guard");
    EXPECT_EQ(ipv6.layer, platform::WfpLayer::AleAuthConnectV6);
    ASSERT_EQ(ipv6.conditions.size(), 1u);
    EXPECT_EQ(ipv6.conditions[0].match, platform::WfpMatch::NotEqual);
    // Every filter sits in the guard's own sublayer and none has a provider key, so removal by
    // sublayer reaches all of them.
    for (const WfpFilter& filter : filters) {
        EXPECT_EQ(filter.sublayerKey, *platform::ParseGuid(dns::kGuardSublayerKey));
        EXPECT_FALSE(filter.providerKey.has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DnsGuardPermits,
    ::testing::Values(
        PermitCase{"one", {"1.1.1.1"}, {"1.1.1.1"}},
        PermitCase{"default_pair", {"9.9.9.9", "149.112.112.112"}, {"9.9.9.9", "149.112.112.112"}},
        PermitCase{"four",
                   {"1.1.1.1", "8.8.8.8", "9.9.9.9", "8.8.4.4"},
                   {"1.1.1.1", "8.8.8.8", "9.9.9.9", "8.8.4.4"}},
        PermitCase{"five_keeps_four",
                   {"1.1.1.1", "8.8.8.8", "9.9.9.9", "8.8.4.4", "1.0.0.1"},
                   {"1.1.1.1", "8.8.8.8", "9.9.9.9", "8.8.4.4"}},
        PermitCase{"repeats_and_host_names",
                   {"dns.google", "1.1.1.1", "", "1.1.1.1", "8.8.8.8", "8.8.8.8"},
                   {"1.1.1.1", "8.8.8.8"}}),
    [](const auto& test) { return std::string(test.param.label); });

using DnsGuardTest = DnsMachineTest;

// Each case first installs a good set. The refused Install must then leave the guard uninstalled
// and the engine without any filter, sublayer or provider, so a refusal also tears down what was
// installed before.
TEST_F(DnsGuardTest, RefusalsLeaveNothingInTheEngine) {
    struct Case {
        const char* label;
        std::uint64_t luid;
        bool withXray;
        std::vector<std::string> servers;
        const char* line;
    };
    const Case cases[] = {
        {"luid_zero", 0, true, {"1.1.1.1"}, "dns-guard: missing Tarnvel LUID"},
        {"no_xray",
         kLuid,
         false,
         {"1.1.1.1"},
         "dns-guard: missing xray AppID \xE2\x80\x94 refusing permit-any DNS hosts"},
        {"host_names_only",
         kLuid,
         true,
         {"dns.google", "one.one.one.one"},
         "dns-guard: no valid DNS permit hosts"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(dns::DnsGuard::Instance().Install(kLuid, XrayPath(), {"1.1.1.1"}));
        // The path is never written under the temp machine, so the app-id lookup fails and logs
        // its status.
        const std::string xray = c.withXray ? XrayPath() : std::string(root_.Path("missing.exe"));
        EXPECT_FALSE(dns::DnsGuard::Instance().Install(c.luid, xray, c.servers)) << c.label;
        EXPECT_NE(Log().find(c.line), std::string::npos) << c.label;
        EXPECT_FALSE(dns::DnsGuard::Instance().IsInstalled()) << c.label;
        winsim::MachineState machine = winsim::ReadMachine();
        EXPECT_TRUE(machine.wfpFilters.empty()) << c.label;
        EXPECT_TRUE(machine.wfpSublayers.empty()) << c.label;
        EXPECT_TRUE(machine.wfpProviders.empty()) << c.label;
    }
    // These lines come from the host_names_only and no_xray cases: each rejected name is logged on
    // its own before the no-valid-hosts refusal.
    EXPECT_NE(Log().find("dns-guard: skip invalid DNS permit host dns.google"), std::string::npos);
    EXPECT_NE(Log().find("dns-guard: FwpmGetAppIdFromFileName failed 2"), std::string::npos);
}

TEST_F(DnsGuardTest, ReinstallReplacesAndRemoveClearsEverything) {
    dns::DnsGuard& guard = dns::DnsGuard::Instance();
    ASSERT_TRUE(guard.Install(kLuid, XrayPath(), {"9.9.9.9", "149.112.112.112"}));
    // The replacing Install removes the first set before adding the new one, which accounts for
    // one of the two removal lines counted below.
    ASSERT_TRUE(guard.Install(kLuid, XrayPath(), {"1.1.1.1"}));
    // 7 is the single-host layout, 2*1+5; nothing from the first set of 9 is left over.
    EXPECT_EQ(EngineFilters().size(), 7u);
    guard.Remove();
    guard.Remove();  // idempotent
    winsim::MachineState machine = winsim::ReadMachine();
    EXPECT_TRUE(machine.wfpFilters.empty());
    EXPECT_TRUE(machine.wfpSublayers.empty());
    EXPECT_TRUE(machine.wfpProviders.empty());
    EXPECT_EQ(CountOf(Log(), "dns-guard: removed"), 2u);  // once per installed set
}

// Lasting objects as a crashed process of each kind leaves them, plus
// another program's filter.
void LeaveObjects(const platform::Guid& provider, const platform::Guid& sublayer) {
    auto engine = platform::OpenWfpEngine(false);
    ASSERT_EQ(engine.status, 0u);
    engine.session->AddProvider(provider, "left");
    engine.session->AddSublayer(sublayer, "left", 0x8000, std::nullopt);
    WfpFilter bySublayer;
    bySublayer.displayName = "by sublayer";
    bySublayer.sublayerKey = sublayer;
    // Receives each new filter's id and is simply overwritten; nothing reads it.
    std::uint64_t id = 0;
    ASSERT_EQ(engine.session->AddFilter(bySublayer, id), 0u);
    const platform::Guid foreign = *platform::ParseGuid("{11111111-2222-3333-4444-555555555555}");
    engine.session->AddSublayer(foreign, "foreign", 0x100, std::nullopt);
    WfpFilter byProvider;
    byProvider.displayName = "by provider";
    byProvider.sublayerKey = foreign;
    // This filter is linked to the product only through its provider key, so a purge must match
    // providers as well as sublayers to reach it.
    byProvider.providerKey = provider;
    ASSERT_EQ(engine.session->AddFilter(byProvider, id), 0u);
    WfpFilter other;
    other.displayName = "someone else";
    other.sublayerKey = foreign;
    ASSERT_EQ(engine.session->AddFilter(other, id), 0u);
}

// After two LeaveObjects calls the engine holds three filters per kind. Each purge must take its
// own two, the one found by sublayer and the one found by provider, and leave both "someone else"
// filters and the foreign sublayer.
TEST_F(DnsGuardTest, PurgesRemoveOnlyTheirOwnObjects) {
    const platform::Guid guardProvider = *platform::ParseGuid(dns::kGuardProviderKey);
    const platform::Guid guardSublayer = *platform::ParseGuid(dns::kGuardSublayerKey);
    const platform::Guid splitProvider = *platform::ParseGuid(split::kSplitTunnelProviderKey);
    const platform::Guid splitSublayer = *platform::ParseGuid(split::kSplitTunnelSublayerKey);
    LeaveObjects(guardProvider, guardSublayer);
    LeaveObjects(splitProvider, splitSublayer);
    ASSERT_EQ(EngineFilters().size(), 6u);

    split::PurgeSplitTunnelLeftovers();
    std::vector<WfpFilter> left = EngineFilters();
    // 6 minus the two split-tunnel filters leaves 4.
    EXPECT_EQ(left.size(), 4u);
    for (const WfpFilter& filter : left) {
        EXPECT_NE(filter.sublayerKey, splitSublayer);
        EXPECT_NE(filter.providerKey, std::optional(splitProvider));
    }
    // PurgeStale is called on the class, with no installed guard, and must still find the
    // leftovers by key.
    dns::DnsGuard::PurgeStale();
    left = EngineFilters();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].displayName, "someone else");
    EXPECT_EQ(left[1].displayName, "someone else");
    winsim::MachineState machine = winsim::ReadMachine();
    EXPECT_TRUE(machine.wfpProviders.empty());
    ASSERT_EQ(machine.wfpSublayers.size(), 1u);  // the foreign one
    EXPECT_EQ(machine.wfpSublayers[0].displayName, "foreign");

    // On a clean engine both still say so.
    split::PurgeSplitTunnelLeftovers();
    dns::DnsGuard::PurgeStale();
    // Each purge logs its line even when it finds nothing, so two rounds give two lines of each.
    EXPECT_EQ(CountOf(Log(), "split-tunnel: purged stale objects (if present)"), 2u);
    EXPECT_EQ(CountOf(Log(), "dns-guard: purged stale filters/provider/sublayer (if present)"), 2u);
}

}  // namespace
}  // namespace tarnvel::testing
