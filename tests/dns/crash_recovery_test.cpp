// Crash safety: a process that protects DNS is killed with SIGKILL at
// several points; the start-up recovery then gives back the machine as it
// was before the session.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "dns/dns_backup.h"
#include "dns/dns_protection.h"
#include "dns/name_resolution_policy.h"
#include "platform/file_system.h"
#include "platform/host/winsim/machine_store.h"
#include "platform/paths.h"
#include "tests/dns/dns_fixture.h"
#include "tests/support/test_process.h"

namespace tarnvel::testing {
namespace {

namespace winsim = platform::winsim;

// Waits until no system-program stand-in of this machine runs any more: a
// killed parent leaves its last netsh or route child running to its end.
void WaitForOrphanedPrograms() {
    const std::string folder = platform::SystemFolder();
    for (int round = 0; round < 400; ++round) {
        bool busy = false;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream cmdline(entry.path() / "cmdline");
            std::string first;
            std::getline(cmdline, first, '\0');
            if (first.rfind(folder, 0) == 0) {
                busy = true;
                break;
            }
        }
        if (!busy) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "system programs still running";
}

class CrashRecoveryTest : public DnsMachineTest, public ::testing::WithParamInterface<const char*> {
  protected:
    void SetUp() override {
        DnsMachineTest::SetUp();
        AddPhysicalAdapter("LAN", true, false, {"192.168.1.1", "192.168.1.2"});
        AddPhysicalAdapter("Ethernet B\xC3\xBCro", true, false, {"10.1.1.1"});
        ASSERT_NE(OpenTunnelAdapter(), 0u);
        platform::RegistryValue zero{platform::RegistryType::Dword, 0, ""};
        ASSERT_EQ(platform::WriteMachineValue(dns::kParallelKey, dns::kParallelValue, zero), 0u);
    }
};

TEST_P(CrashRecoveryTest, StartupRecoveryGivesTheMachineBack) {
    const std::string point = GetParam();
    const std::string before = ComparableMachine(winsim::ReadMachine());

    TestProcess session(TARNVEL_DNS_CRASH_HELPER, {point, XrayPath()});
    if (point == "up") {
        ASSERT_TRUE(session.WaitForStdout("up\n", std::chrono::seconds(60))) << session.Stderr();
        session.Kill(SIGKILL);
    }
    std::optional<int> ended = session.Wait(std::chrono::seconds(60));
    ASSERT_TRUE(ended.has_value());
    WaitForOrphanedPrograms();

    // What the crash left: the first adapter on the stub, its backup on disk,
    // the tunnel's default route; the engine dropped the dynamic filters.
    winsim::MachineState crashed = winsim::ReadMachine();
    EXPECT_NE(ComparableMachine(crashed), before);
    EXPECT_EQ(crashed.FindAdapterByName("Wi-Fi")->interfaceMetric, 5000u);
    EXPECT_TRUE(platform::PathExists(dns::DnsBackupPath()));
    EXPECT_TRUE(crashed.wfpFilters.empty());
    EXPECT_TRUE(crashed.wfpSublayers.empty());
    EXPECT_TRUE(crashed.wfpProviders.empty());
    if (point != "mid-apply") {
        EXPECT_TRUE(platform::PathExists(dns::PolicyMarkerPath()));
    }

    // The next service start.
    dns::StartupRecovery();

    winsim::MachineState recovered = winsim::ReadMachine();
    winsim::Adapter* tunnel = recovered.FindAdapterByName("Tarnvel");
    ASSERT_NE(tunnel, nullptr);
    // The tunnel adapter's own DNS and address source are the next
    // session's to set.
    tunnel->dhcpEnabled = true;
    tunnel->staticDnsServers.clear();
    tunnel->dnsFromDhcp = true;
    tunnel->ipv6DnsServers.clear();
    tunnel->ipv6DnsFromDhcp = true;
    EXPECT_EQ(ComparableMachine(recovered), before) << Log();
    for (const std::string& file :
         {dns::DnsBackupPath(), dns::PolicyBackupPath(), dns::PolicyMarkerPath()}) {
        EXPECT_FALSE(platform::PathExists(file)) << file;
    }
    const std::string log = Log();
    EXPECT_NE(log.find("dns-leak: recovering orphaned physical DNS from disk backup"),
              std::string::npos);
    EXPECT_NE(log.find("fast-disconnect: dropped 1 Tarnvel default route(s)"), std::string::npos);
    EXPECT_NE(log.find("fast-disconnect: cleared Tarnvel address 10.0.85.2"), std::string::npos);
    if (point != "mid-apply") {
        EXPECT_NE(log.find("dns-guard: recovered orphaned SMHNR from disk backup"),
                  std::string::npos);
    }
}

// The machine without what the service's adapter holder owns (the tunnel
// adapter, its device node, handle and network profile): what the recovery
// is answerable for.
std::string RecoveryView(winsim::MachineState machine) {
    std::erase_if(machine.adapters,
                  [](const winsim::Adapter& adapter) { return adapter.name == "Tarnvel"; });
    machine.devices.clear();
    machine.wintunHandles.clear();
    std::erase_if(machine.registry, [](const winsim::RegistryKey& key) {
        return key.path.find("NetworkList") != std::string::npos;
    });
    return ComparableMachine(machine);
}

TEST_P(CrashRecoveryTest, TheServiceRecoversAtItsNextStart) {
    const std::string point = GetParam();
    const std::string before = RecoveryView(winsim::ReadMachine());
    TestProcess session(TARNVEL_DNS_CRASH_HELPER, {point, XrayPath()});
    if (point == "up") {
        ASSERT_TRUE(session.WaitForStdout("up\n", std::chrono::seconds(60))) << session.Stderr();
        session.Kill(SIGKILL);
    }
    ASSERT_TRUE(session.Wait(std::chrono::seconds(60)).has_value());
    WaitForOrphanedPrograms();
    ASSERT_NE(RecoveryView(winsim::ReadMachine()), before);

    TestProcess service(BinaryPath("tarnvel_tunnel_service"), {"--console"});
    ASSERT_TRUE(service.WaitForStdout("Press Enter to stop...\n", std::chrono::seconds(60)))
        << service.Stdout() << service.Stderr();
    EXPECT_EQ(RecoveryView(winsim::ReadMachine()), before) << Log();
    service.WriteStdin("\n");
    EXPECT_EQ(service.Wait(std::chrono::seconds(60)), 0);
    EXPECT_NE(Log().find("dns-leak: recovering orphaned physical DNS from disk backup"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Points, CrashRecoveryTest,
                         ::testing::Values("mid-apply", "after-policy", "up"),
                         [](const auto& test) {
                             std::string name = test.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace tarnvel::testing
