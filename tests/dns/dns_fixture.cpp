/*
 * Shared set-up and helpers for DNS tests on the emulated machine. SetUp resets the machine
 * through the tarnvel-winsim init program and clears the process-wide name resolution policy
 * record. Tests then add physical adapters by editing the stored machine state and open the tunnel
 * adapter through the wintun loader. ComparableMachine reduces a machine state to text, with
 * run-specific counters and ineffective values removed, so snapshots taken before and after a
 * session can be compared for equality.
 */
#include "tests/dns/dns_fixture.h"

#include <algorithm>
#include <fstream>

#include "dns/dns_guard.h"
#include "dns/name_resolution_policy.h"
#include "platform/host/winsim/machine_rules.h"
#include "platform/host/winsim/machine_store.h"
#include "platform/host/winsim/state_codec.h"
#include "platform/paths.h"
#include "tests/support/test_process.h"

namespace tarnvel::testing {

namespace winsim = platform::winsim;

void DnsMachineTest::SetUp() {
    TestProcess init(BinaryPath("tarnvel-winsim"), {"init"});
    ASSERT_EQ(init.Wait(std::chrono::seconds(20)), 0) << init.Stderr();
    // The record outlives each test in this process, so it is reset to a default policy.
    dns::PolicyRecord() = dns::NameResolutionPolicy{};
}

void DnsMachineTest::TearDown() {
    dns::DnsGuard::Instance().Remove();
    // Only a test that opened the tunnel adapter has one to close.
    if (wintun_ && tunnel_) {
        wintun_->CloseAdapter(tunnel_);
    }
}

void DnsMachineTest::AddPhysicalAdapter(const std::string& name, bool up, bool dhcp,
                                        const std::vector<std::string>& staticDns,
                                        platform::AdapterType type) {
    winsim::UpdateMachine([&](winsim::MachineState& machine) {
        winsim::Adapter adapter;
        adapter.name = name;
        adapter.type = type;
        // data1 is the adapter count plus 0x100; for example, with two adapters present it is 258,
        // which also ends the device instance id.
        adapter.guid =
            platform::Guid{static_cast<std::uint32_t>(machine.adapters.size() + 0x100), 1, 2, {}};
        adapter.deviceInstanceId = "PCI\\VEN_10EC&DEV_8168\\" + std::to_string(adapter.guid.data1);
        adapter.physical = true;
        adapter.mediaConnected = up;
        adapter.dhcpEnabled = dhcp;
        adapter.dnsFromDhcp = dhcp;
        adapter.dhcpDnsServers = {*platform::ParseIpv4("192.168.1.1")};
        for (const std::string& server : staticDns) {
            adapter.staticDnsServers.push_back(*platform::ParseIpv4(server));
        }
        // A manual metric of 25 keeps the metric visible to ComparableMachine, which zeroes only
        // automatic ones.
        adapter.automaticMetric = false;
        adapter.interfaceMetric = 25;
        winsim::AddAdapter(machine, std::move(adapter));
        return true;
    });
}

std::uint64_t DnsMachineTest::OpenTunnelAdapter() {
    const std::string dll = root_.Path("wintun.dll");
    std::ofstream(dll) << "wintun stand-in\n";
    auto loaded = platform::LoadWintunLibrary(dll);
    EXPECT_EQ(loaded.status, platform::WintunLoadResult::Status::Loaded);
    wintun_ = std::move(loaded.library);
    auto created = wintun_->CreateAdapter(
        "Tarnvel", "Tarnvel", *platform::ParseGuid("{3C1F7A52-9D4E-4E01-9A11-6B2D8C0E5F14}"));
    EXPECT_TRUE(created.adapter);
    tunnel_ = created.adapter;
    // Returns 0 when the adapters cannot be listed or none is named Tarnvel.
    const std::optional<std::vector<platform::AdapterInfo>> adapters = platform::ListAdapters();
    if (!adapters) {
        return 0;
    }
    for (const platform::AdapterInfo& adapter : *adapters) {
        if (adapter.friendlyName == "Tarnvel") {
            return adapter.luid;
        }
    }
    return 0;
}

std::string DnsMachineTest::XrayPath() {
    const std::string path = root_.Path("xray.exe");
    std::ofstream(path) << "xray stand-in\n";
    return path;
}

std::string DnsMachineTest::Log() {
    return ReadFileOrEmpty(
        platform::JoinPath(platform::JoinPath(platform::DataFolder(), "logs"), "tunnel.log"));
}

std::string ComparableMachine(winsim::MachineState machine) {
    // These counters and the open sessions vary from run to run.
    machine.resolverFlushes = 0;
    machine.nextWfpId = 0;
    machine.nextHandle = 0;
    machine.wfpSessions.clear();
    // While the metric is automatic, Windows ignores (and never reports) the
    // manual metric an earlier change stored; only the metric in effect
    // counts.
    for (winsim::Adapter& adapter : machine.adapters) {
        if (adapter.automaticMetric) {
            adapter.interfaceMetric = 0;
        }
    }
    // A key that was created and later emptied then compares equal to one never created.
    std::erase_if(machine.registry,
                  [](const winsim::RegistryKey& key) { return key.values.empty(); });
    return winsim::EncodeMachine(machine);
}

winsim::Adapter AdapterNamed(const std::string& name) {
    winsim::MachineState machine = winsim::ReadMachine();
    winsim::Adapter* adapter = machine.FindAdapterByName(name);
    return adapter != nullptr ? *adapter : winsim::Adapter{};
}

// Counts non-overlapping matches; for example, "aaaa" holds "aa" twice.
std::size_t CountOf(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

}  // namespace tarnvel::testing
