// What a VPN session leaves on the machine while it is up and after its stop
// (adapter DNS, the WFP guard, the name resolution policy, the backup files),
// a tunnel address that never comes, and stops during the adapter waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "dns/dns_backup.h"
#include "dns/name_resolution_policy.h"
#include "platform/host/winsim/machine_store.h"
#include "platform/network_types.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "tests/vpn_session/session_fixture.h"

namespace tarnvel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::winsim::Adapter;
using platform::winsim::MachineState;

constexpr const char* kReadyLine = "Tarnvel tunnel ready (SOCKS + TUN path + DNS guard)";

std::size_t Count(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

std::uint32_t Address(const char* dotted) {
    return platform::ParseIpv4(dotted).value();
}

// A value of the name resolution policy as "absent", "dword <n>" or "other".
std::string PolicyValue(const char* key, const char* name) {
    platform::RegistryValue value;
    if (platform::ReadMachineValue(key, name, value) != 0) {
        return "absent";
    }
    return value.type == platform::RegistryType::Dword ? "dword " + std::to_string(value.dword)
                                                       : "other";
}

std::string PolicyValues() {
    return PolicyValue(dns::kSmartNameKey, dns::kSmartNameValue) + " / " +
           PolicyValue(dns::kParallelKey, dns::kParallelValue);
}

// The per-adapter state a stop must give back, including what the snapshot
// leaves out (the DHCP flag and the static server list).
std::string AdapterDnsState() {
    const MachineState machine = platform::winsim::ReadMachine();
    std::string out;
    for (const Adapter& adapter : machine.adapters) {
        if (adapter.name.rfind("Tarnvel", 0) == 0) {
            continue;
        }
        out += adapter.name + " dhcp=" + std::to_string(adapter.dhcpEnabled) +
               " dnsdhcp=" + std::to_string(adapter.dnsFromDhcp);
        for (const auto server : adapter.staticDnsServers) {
            out += " static=" + platform::FormatIpv4(server);
        }
        // A manual metric stored beside an automatic one is never used.
        out += " auto=" + std::to_string(adapter.automaticMetric);
        if (!adapter.automaticMetric) {
            out += " metric=" + std::to_string(adapter.interfaceMetric);
        }
        out += "\n";
    }
    return out;
}

// A wired adapter with its own static DNS servers and a manual metric beside
// the Wi-Fi, a disabled one no session may touch, and a policy value set to
// 0 by the machine's administrator.
void SecondAdapterAndPolicy() {
    platform::winsim::UpdateMachine([](MachineState& machine) {
        const auto wifi = std::find_if(machine.adapters.begin(), machine.adapters.end(),
                                       [](const Adapter& adapter) { return adapter.physical; });
        Adapter wired = *wifi;
        wired.name = "Ethernet 2";
        wired.ifIndex = 31;
        wired.luid = wifi->luid + 1000;
        wired.deviceInstanceId += "-ETH2";
        wired.dhcpEnabled = false;
        wired.dhcpGateway.reset();
        wired.dhcpDnsServers.clear();
        wired.ipv4Addresses = {platform::Ipv4Prefix{Address("172.16.5.20"), 24}};
        wired.ipv6Addresses.clear();
        wired.dnsFromDhcp = false;
        wired.staticDnsServers = {Address("1.1.1.1"), Address("8.8.8.8")};
        wired.automaticMetric = false;
        wired.interfaceMetric = 25;
        Adapter disabled = wired;
        disabled.name = "Ethernet 3";
        disabled.ifIndex = 32;
        disabled.luid += 1;
        disabled.deviceInstanceId += "-3";
        disabled.adminEnabled = false;
        disabled.ipv4Addresses.clear();
        disabled.staticDnsServers = {Address("8.8.4.4")};
        machine.adapters.push_back(wired);
        machine.adapters.push_back(disabled);
        return true;
    });
    ASSERT_EQ(platform::CreateMachineKey(dns::kSmartNameKey), 0u);
    platform::RegistryValue zero;
    zero.type = platform::RegistryType::Dword;
    zero.dword = 0;
    ASSERT_EQ(platform::WriteMachineValue(dns::kSmartNameKey, dns::kSmartNameValue, zero), 0u);
}

TEST_F(SessionTest, RealCoreSessionGuardsDnsWhileUpAndStopGivesEverythingBack) {
    InstallComponents(ClientCore::RealCore);
    StartServer();
    SecondAdapterAndPolicy();
    CreateSession();
    const std::string before = MachineSnapshot(true);
    const std::string adaptersBefore = AdapterDnsState();
    const std::string policyBefore = PolicyValues();
    ASSERT_EQ(policyBefore, "dword 0 / absent");

    ASSERT_EQ(session_->Start(ClientConfig()), "");
    ASSERT_TRUE(WaitForLog(kReadyLine)) << TunnelLogText();

    const MachineState up = platform::winsim::ReadMachine();
    int guarded = 0;
    for (const Adapter& adapter : up.adapters) {
        const std::vector<platform::Ipv4Address> dns = adapter.EffectiveDnsServers();
        if (adapter.name.rfind("Tarnvel", 0) == 0) {
            ASSERT_LE(dns.size(), 3u);
            EXPECT_EQ(dns, (std::vector<platform::Ipv4Address>{Address("9.9.9.9"),
                                                               Address("149.112.112.112")}));
            continue;
        }
        if (!adapter.physical) {
            continue;
        }
        if (!adapter.operUp()) {
            EXPECT_EQ(dns, std::vector<platform::Ipv4Address>{Address("8.8.4.4")}) << adapter.name;
            EXPECT_EQ(adapter.interfaceMetric, 25u) << adapter.name;
            continue;
        }
        ++guarded;
        EXPECT_EQ(dns, std::vector<platform::Ipv4Address>{Address("127.0.0.1")}) << adapter.name;
        EXPECT_FALSE(adapter.automaticMetric) << adapter.name;
        EXPECT_EQ(adapter.interfaceMetric, 5000u) << adapter.name;
    }
    EXPECT_EQ(guarded, 2);
    EXPECT_EQ(up.wfpFilters.size(), 9u);
    EXPECT_EQ(up.wfpSublayers.size(), 1u);
    EXPECT_EQ(up.wfpProviders.size(), 1u);
    EXPECT_EQ(PolicyValues(), "dword 1 / dword 1");
    const std::string dnsBackup = ReadFileOrEmpty(dns::DnsBackupPath());
    EXPECT_EQ(dnsBackup.rfind("v1\n", 0), 0u) << dnsBackup;
    EXPECT_NE(dnsBackup.find("Wi-Fi"), std::string::npos) << dnsBackup;
    EXPECT_NE(dnsBackup.find("Ethernet 2"), std::string::npos) << dnsBackup;
    EXPECT_EQ(dnsBackup.find("Ethernet 3"), std::string::npos) << dnsBackup;
    EXPECT_TRUE(fs::exists(dns::PolicyBackupPath()));
    EXPECT_TRUE(fs::exists(dns::PolicyMarkerPath()));

    session_->Stop(true);
    EXPECT_EQ(callbacks_.load(), 1);
    EXPECT_EQ(AdapterDnsState(), adaptersBefore);
    EXPECT_EQ(MachineSnapshot(true), before);
    const MachineState after = platform::winsim::ReadMachine();
    EXPECT_TRUE(after.wfpFilters.empty());
    EXPECT_TRUE(after.wfpSublayers.empty());
    EXPECT_TRUE(after.wfpProviders.empty());
    EXPECT_EQ(PolicyValues(), policyBefore);
    for (const std::string& file :
         {dns::DnsBackupPath(), dns::PolicyBackupPath(), dns::PolicyMarkerPath()}) {
        EXPECT_FALSE(fs::exists(file)) << file;
    }
}

// netsh in the system folder replaced by a script that passes every command
// on except the tunnel's static address, which it accepts and drops: the
// address never appears, however often it is set.
void DropTunnelAddress(const TempMachine& machine) {
    const fs::path system = platform::SystemFolder();
    const fs::path real = machine.Path("real-netsh");
    fs::create_directories(real);
    fs::create_symlink(fs::read_symlink(system / "netsh.exe"), real / "netsh");
    fs::remove(system / "netsh.exe");
    std::ofstream(system / "netsh.exe")
        << "#!/bin/sh\n"
           "case \" $* \" in\n"
           "  *\" set address \"*\"source=static addr=10.0.85.2 \"*) exit 0 ;;\n"
           "esac\n"
           "exec \""
        << (real / "netsh").string() << "\" \"$@\"\n";
    fs::permissions(system / "netsh.exe", fs::perms::owner_all);
}

TEST_F(SessionTest, AddressMissingAfterRetryAbortsAndRestores) {
    InstallComponents(ClientCore::Standin);
    const std::string url = http_->Url();
    settings_.probeUrls = {url, url};
    ASSERT_TRUE(fs::is_symlink(fs::path(platform::SystemFolder()) / "netsh.exe"));
    DropTunnelAddress(machine_);
    CreateSession();
    const std::string before = MachineSnapshot(true);

    ASSERT_EQ(session_->Start(ClientConfig()), "");
    ASSERT_TRUE(WaitForEnd()) << TunnelLogText();
    const std::string log = TunnelLogText();
    EXPECT_EQ(Count(log, "ERROR: Tarnvel adapter missing 10.0.85.2 after set address"), 1u) << log;
    EXPECT_NE(log.find("diag: adapter_ip_10.0.85.2=no"), std::string::npos) << log;
    EXPECT_EQ(log.find(kReadyLine), std::string::npos);
    EXPECT_FALSE(session_->IsTunnelUp());
    session_->Stop(false);
    EXPECT_EQ(callbacks_.load(), 1);
    EXPECT_EQ(MachineSnapshot(true), before);
}

// A wintun.dll without its exports keeps the persistent adapter away, and a
// tun2socks that only marks its start and sleeps never creates one: the
// connect sits in its adapter wait, whose limit is far beyond the stop.
TEST_F(SessionTest, StopDuringTheAdapterWaitIsQuietAndPrompt) {
    InstallComponents(ClientCore::Standin);
    std::ofstream(appFolder_ + "/wintun.dll") << "exports=none\n";
    const std::string started = machine_.Path("tun2socks-started");
    const fs::path tun2socks = fs::path(appFolder_) / "tun2socks.exe";
    fs::remove(tun2socks);
    std::ofstream(tun2socks) << "#!/bin/sh\n: > \"" << started << "\"\nexec sleep 600\n";
    fs::permissions(tun2socks, fs::perms::owner_all);
    settings_.tun2socksAdapterWaitMs = 120000;
    const std::string url = http_->Url();
    settings_.probeUrls = {url, url};
    CreateSession();
    const std::string before = MachineSnapshot(true);

    ASSERT_EQ(session_->Start(ClientConfig()), "");
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(started); }, 60s)) << TunnelLogText();
    std::this_thread::sleep_for(1500ms);
    const auto began = std::chrono::steady_clock::now();
    session_->Stop(true);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 15s);
    EXPECT_EQ(callbacks_.load(), 1);
    const std::string log = TunnelLogText();
    EXPECT_EQ(Count(log, "ERROR"), 0u) << log;
    EXPECT_EQ(log.find("did not appear"), std::string::npos) << log;
    EXPECT_EQ(MachineSnapshot(true), before);
}

}  // namespace
}  // namespace tarnvel::testing
