// Adapter DNS protection driven on the emulated home machine with the
// tunnel adapter open: the machine while protection is up and after it.

#include <gtest/gtest.h>

#include <thread>

#include "dns/dns_guard.h"
#include "dns/dns_protection.h"
#include "dns/name_resolution_policy.h"
#include "platform/file_system.h"
#include "platform/host/winsim/machine_store.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "tests/dns/dns_fixture.h"
#include "vpn/hidden_command.h"

namespace tarnvel::testing {
namespace {

namespace winsim = platform::winsim;

// An adapter name made of non-ASCII UTF-8 bytes; logs and restores must carry it through byte for
// byte.
const char* const kNonAscii = "Ethernet B\xC3\xBCro \xE2\x80\x93 2";

// Renders addresses in dotted form so expectations can compare plain strings.
std::vector<std::string> Dotted(const std::vector<platform::Ipv4Address>& servers) {
    std::vector<std::string> dotted;
    for (platform::Ipv4Address server : servers) {
        dotted.push_back(platform::FormatIpv4(server));
    }
    return dotted;
}

class DnsProtectionTest : public DnsMachineTest {
  protected:
    void SetUp() override {
        DnsMachineTest::SetUp();
        // Beside the Wi-Fi adapter (DHCP): a static LAN, a cable that is
        // unplugged, a name outside ASCII, a name ending in a backslash and
        // one no command may ever carry.
        AddPhysicalAdapter("LAN", true, false, {"192.168.1.1", "192.168.1.2"});
        AddPhysicalAdapter("Unplugged", false, true, {});
        AddPhysicalAdapter(kNonAscii, true, false, {"10.1.1.1"});
        AddPhysicalAdapter("Lab\\", true, false, {"10.2.2.2"});
        AddPhysicalAdapter("Evil & calc", true, false, {"10.3.3.3"});
        // The tunnel must be open before any Apply; tests that need it missing close it
        // themselves.
        luid_ = OpenTunnelAdapter();
        ASSERT_NE(luid_, 0u);
    }

    // Applies protection for the adapter named Tarnvel, with running_ as the stop flag; backups_
    // collects what each changed adapter had. The third settings field stays false in every test
    // here.
    bool Apply(const std::vector<std::string>& servers) {
        dns::DnsApplySettings settings{servers, XrayPath(), false};
        return dns::ApplyDnsLeakProtection("Tarnvel", settings, running_, backups_);
    }

    std::uint64_t luid_ = 0;
    std::atomic<bool> running_{true};
    std::vector<dns::DnsBackupEntry> backups_;
};

TEST_F(DnsProtectionTest, MachineWhileUpAndAfterStop) {
    // Taken in comparable form, so activity counters cannot break the before/after comparison.
    const std::string before = ComparableMachine(winsim::ReadMachine());

    ASSERT_TRUE(Apply({"1.1.1.1", "8.8.8.8", "9.9.9.9", "8.8.4.4"})) << Log();

    // Each up adapter with an allowed name is pointed at the loopback stub, taken off DHCP DNS,
    // given a fixed metric of 5000 and stripped of IPv6 DNS.
    for (const char* name : {"Wi-Fi", "LAN", kNonAscii, "Lab\\"}) {
        winsim::Adapter adapter = AdapterNamed(name);
        EXPECT_EQ(Dotted(adapter.EffectiveDnsServers()), std::vector<std::string>{"127.0.0.1"})
            << name;
        EXPECT_FALSE(adapter.dnsFromDhcp) << name;
        EXPECT_EQ(adapter.interfaceMetric, 5000u) << name;
        EXPECT_FALSE(adapter.automaticMetric) << name;
        EXPECT_TRUE(adapter.ipv6DnsServers.empty()) << name;
    }
    // The down adapter and the adapter whose name was refused keep the servers they already had.
    EXPECT_EQ(Dotted(AdapterNamed("Unplugged").EffectiveDnsServers()),
              std::vector<std::string>{"192.168.1.1"});
    EXPECT_EQ(Dotted(AdapterNamed("Evil & calc").EffectiveDnsServers()),
              std::vector<std::string>{"10.3.3.3"});
    // Four servers were requested, but the tunnel adapter ends up with only the first three.
    EXPECT_EQ(Dotted(AdapterNamed("Tarnvel").EffectiveDnsServers()),
              (std::vector<std::string>{"1.1.1.1", "8.8.8.8", "9.9.9.9"}));
    // 13 = 2*4 + 5: four distinct permit hosts plus the fixed five blocks.
    EXPECT_EQ(winsim::ReadMachine().wfpFilters.size(), 13u);
    for (auto [key, name] : {std::pair{dns::kSmartNameKey, dns::kSmartNameValue},
                             std::pair{dns::kParallelKey, dns::kParallelValue}}) {
        platform::RegistryValue value;
        ASSERT_EQ(platform::ReadMachineValue(key, name, value), 0u);
        EXPECT_EQ(value.dword, 1u);
    }
    std::vector<dns::DnsBackupEntry> onDisk;
    ASSERT_TRUE(dns::LoadDnsBackup(onDisk));
    // The file on disk must equal the in-memory list, so a crash at this point still leaves enough
    // to restore. Index 1 is LAN, holding both of its static servers.
    EXPECT_EQ(onDisk, backups_);
    ASSERT_EQ(onDisk.size(), 4u);
    EXPECT_EQ(onDisk[1].servers, (std::vector<std::string>{"192.168.1.1", "192.168.1.2"}));
    EXPECT_TRUE(platform::PathExists(dns::PolicyBackupPath()));
    EXPECT_TRUE(platform::PathExists(dns::PolicyMarkerPath()));

    const std::string log = Log();
    EXPECT_NE(log.find("dns-leak: neutralized DNS on Wi-Fi (1 v4 server(s) saved)"),
              std::string::npos);
    EXPECT_NE(log.find("dns-leak: neutralized DNS on LAN (2 v4 server(s) saved)"),
              std::string::npos);
    EXPECT_NE(log.find(std::string("dns-leak: neutralized DNS on ") + kNonAscii),
              std::string::npos);
    EXPECT_NE(log.find("dns-leak: skip unsafe adapter name"), std::string::npos);
    // The refused adapter is skipped without its name ever reaching the log.
    EXPECT_EQ(log.find("Evil"), std::string::npos);
    EXPECT_NE(log.find("dns-leak: Tarnvel OS DNS set to 1.1.1.1 / 8.8.8.8"), std::string::npos);
    EXPECT_EQ(log.find("CMD exit="), std::string::npos) << log;

    // Stop empties backups_ at once while restores may still be pending; after the bounded wait
    // the pending count must be zero.
    dns::StopDnsProtection(backups_);
    EXPECT_TRUE(backups_.empty());
    dns::WaitForDnsRestores(12000);
    EXPECT_EQ(dns::PendingDnsRestores().load(), 0);

    // The tunnel keeps the session's servers until the adapter is prepared
    // for the next session; everything else is as it was.
    winsim::MachineState withoutTunnelDns = winsim::ReadMachine();
    winsim::Adapter* afterTunnel = withoutTunnelDns.FindAdapterByName("Tarnvel");
    ASSERT_NE(afterTunnel, nullptr);
    // The tunnel is set back to DHCP on both families so the comparison ignores the session
    // servers it keeps.
    afterTunnel->staticDnsServers.clear();
    afterTunnel->dnsFromDhcp = true;
    afterTunnel->ipv6DnsServers.clear();
    afterTunnel->ipv6DnsFromDhcp = true;
    EXPECT_EQ(ComparableMachine(withoutTunnelDns), before);
    EXPECT_FALSE(platform::PathExists(dns::DnsBackupPath()));
    EXPECT_FALSE(platform::PathExists(dns::PolicyBackupPath()));
    EXPECT_FALSE(platform::PathExists(dns::PolicyMarkerPath()));
    EXPECT_NE(Log().find(std::string("dns-leak: restored DNS on ") + kNonAscii), std::string::npos);
}

TEST_F(DnsProtectionTest, StopDuringTheApplyIsUndoneFromTheBackup) {
    const std::string before = ComparableMachine(winsim::ReadMachine());
    // The stop arrives once the first adapter is on the stub.
    std::thread stopper([this] {
        // Polls every millisecond for at most 60000 rounds, so the stop still arrives even if
        // Wi-Fi never changes.
        for (int i = 0; i < 60000 && AdapterNamed("Wi-Fi").interfaceMetric != 5000; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        running_ = false;
    });
    const bool up = Apply({"1.1.1.1", "8.8.8.8"});
    stopper.join();
    EXPECT_FALSE(up);
    const std::string log = Log();
    EXPECT_TRUE(log.find("dns-leak: aborted") != std::string::npos) << log;
    std::vector<dns::DnsBackupEntry> onDisk;
    ASSERT_TRUE(dns::LoadDnsBackup(onDisk));
    EXPECT_EQ(onDisk, backups_);
    // Wi-Fi is first in the backup, so it was saved before it was changed and the stop can undo
    // it.
    EXPECT_EQ(onDisk.front().name, "Wi-Fi");

    dns::StopDnsProtection(backups_);
    dns::WaitForDnsRestores(12000);
    winsim::MachineState after = winsim::ReadMachine();
    winsim::Adapter* tunnel = after.FindAdapterByName("Tarnvel");
    tunnel->staticDnsServers.clear();
    tunnel->dnsFromDhcp = true;
    tunnel->ipv6DnsServers.clear();
    tunnel->ipv6DnsFromDhcp = true;
    // The same reset of the tunnel's DNS as in the previous test, so only the tunnel's session
    // servers may differ from the snapshot.
    EXPECT_EQ(ComparableMachine(after), before);
    EXPECT_FALSE(platform::PathExists(dns::DnsBackupPath()));
}

// Two hosts give 2*2 + 5 = 9 filters, and Stop must remove every one of them.
TEST_F(DnsProtectionTest, DefaultPairGivesNineFilters) {
    ASSERT_TRUE(Apply({"9.9.9.9", "149.112.112.112"}));
    EXPECT_EQ(winsim::ReadMachine().wfpFilters.size(), 9u);
    EXPECT_EQ(Dotted(AdapterNamed("Tarnvel").EffectiveDnsServers()),
              (std::vector<std::string>{"9.9.9.9", "149.112.112.112"}));
    dns::StopDnsProtection(backups_);
    dns::WaitForDnsRestores(12000);
    EXPECT_TRUE(winsim::ReadMachine().wfpFilters.empty());
}

// Two refusals: a tunnel name containing a quote and an ampersand, then a stop flag that is
// already false. Neither may change anything on the machine.
TEST_F(DnsProtectionTest, RefusalsBeforeAnythingChanges) {
    const std::string before = ComparableMachine(winsim::ReadMachine());
    dns::DnsApplySettings settings{{"1.1.1.1"}, XrayPath(), false};
    EXPECT_FALSE(dns::ApplyDnsLeakProtection("Tarnvel\" & calc", settings, running_, backups_));
    EXPECT_NE(Log().find("dns-leak: refusing unsafe Tarnvel adapter name for netsh"),
              std::string::npos);
    std::atomic<bool> stopped{false};
    EXPECT_FALSE(dns::ApplyDnsLeakProtection("Tarnvel", settings, stopped, backups_));
    EXPECT_EQ(ComparableMachine(winsim::ReadMachine()), before);
}

// With the tunnel closed there is no LUID for the guard, so Apply fails, yet Wi-Fi is already on
// metric 5000 by then. The backups_ filled so far let Stop put the machine back exactly.
TEST_F(DnsProtectionTest, NoTunnelAdapterRefusesConnectedAndStopUndoes) {
    wintun_->CloseAdapter(tunnel_);
    tunnel_ = {};
    const std::string before = ComparableMachine(winsim::ReadMachine());
    EXPECT_FALSE(Apply({"1.1.1.1"}));
    EXPECT_NE(Log().find("dns-leak: ERROR Tarnvel LUID missing \xE2\x80\x94 refusing CONNECTED "
                         "without WFP DNS guard"),
              std::string::npos);
    EXPECT_EQ(AdapterNamed("Wi-Fi").interfaceMetric, 5000u);
    dns::StopDnsProtection(backups_);
    dns::WaitForDnsRestores(12000);
    EXPECT_EQ(ComparableMachine(winsim::ReadMachine()), before);
}

TEST_F(DnsProtectionTest, StartupRecoveryRestoresFromTheFileAlone) {
    const std::string before = ComparableMachine(winsim::ReadMachine());
    ASSERT_TRUE(Apply({"1.1.1.1", "8.8.8.8"}));
    // The process that applied is gone: only the files are left.
    backups_.clear();
    dns::PolicyRecord() = dns::NameResolutionPolicy{};
    dns::DnsGuard::Instance().Remove();
    dns::StartupRecovery();
    winsim::MachineState after = winsim::ReadMachine();
    winsim::Adapter* tunnel = after.FindAdapterByName("Tarnvel");
    tunnel->staticDnsServers.clear();
    tunnel->dnsFromDhcp = true;
    tunnel->ipv6DnsServers.clear();
    tunnel->ipv6DnsFromDhcp = true;
    EXPECT_EQ(ComparableMachine(after), before);
    EXPECT_NE(Log().find("dns-leak: recovering orphaned physical DNS from disk backup"),
              std::string::npos);
}

TEST_F(DnsProtectionTest, RestoreRefusesWhatNoCommandMayCarry) {
    dns::DnsBackupEntry lan;
    lan.name = "LAN";
    // The malformed middle address is dropped while the other two keep their order, as the LAN
    // check below shows.
    lan.servers = {"10.9.9.9", "10.7.7", "10.8.8.8"};  // the bad one keeps its place
    dns::DnsBackupEntry wifi;
    wifi.name = "Wi-Fi";
    wifi.dhcpEnabled = true;
    wifi.servers = {"192.168.1.1"};
    dns::DnsBackupEntry badFirst;
    badFirst.name = kNonAscii;
    badFirst.servers = {"10.1.1.1 & calc"};
    dns::DnsBackupEntry unsafe;
    unsafe.name = "Evil & calc";
    unsafe.servers = {"10.6.6.6"};
    // Wi-Fi is put on the stub first so its DHCP restore is a real change.
    RunHiddenCommand("netsh interface ipv4 set dns name=\"Wi-Fi\" static 127.0.0.1 primary", 5000);

    dns::RestoreAdapterDns({lan, wifi, badFirst, unsafe});

    EXPECT_EQ(Dotted(AdapterNamed("LAN").EffectiveDnsServers()),
              (std::vector<std::string>{"10.9.9.9", "10.8.8.8"}));
    EXPECT_TRUE(AdapterNamed("Wi-Fi").dnsFromDhcp);
    EXPECT_EQ(Dotted(AdapterNamed(kNonAscii).EffectiveDnsServers()),
              std::vector<std::string>{"10.1.1.1"});
    EXPECT_EQ(Dotted(AdapterNamed("Evil & calc").EffectiveDnsServers()),
              std::vector<std::string>{"10.3.3.3"});
    const std::string log = Log();
    EXPECT_NE(log.find("dns-leak: skip static DNS \xE2\x80\x94 unsafe address"), std::string::npos);
    EXPECT_NE(log.find("dns-leak: skip restore \xE2\x80\x94 unsafe adapter name"),
              std::string::npos);
    // Only LAN and Wi-Fi count as restored; the non-ASCII adapter keeps its setup value because
    // its one address was refused.
    EXPECT_EQ(CountOf(log, "dns-leak: restored DNS on "), 2u);
    EXPECT_EQ(log.find("CMD exit="), std::string::npos) << log;
}

// A hand-written backup whose adapter names carry a quote-and-ampersand chain and a pipe.
// StartupRecovery must reject two names, restore nothing and leave the machine unchanged.
TEST_F(DnsProtectionTest, BadBackupBuildsNoCommand) {
    const std::string before = ComparableMachine(winsim::ReadMachine());
    platform::MakeFolder(platform::DataFolder());
    ASSERT_TRUE(platform::WriteNewFile(
        dns::DnsBackupPath(),
        "v1\n3\nWi-Fi\" & netsh interface set interface Wi-Fi disable & \"\n12\n0\n1\n9\n0\n1\n"
        "1.2.3.4\nLAN|x\n0\n0\n0\n0\n0\n4000000000\nEvil & calc\n"));
    dns::StartupRecovery();
    EXPECT_EQ(ComparableMachine(winsim::ReadMachine()), before);
    EXPECT_EQ(CountOf(Log(), "dns-leak: rejected unsafe adapter name from DNS backup"), 2u);
    EXPECT_EQ(Log().find("dns-leak: restored DNS"), std::string::npos);
}

}  // namespace
}  // namespace tarnvel::testing
