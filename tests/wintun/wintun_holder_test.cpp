// The persistent adapter holder against a fresh emulated machine.

#include "wintun/wintun_holder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "log/log_paths.h"
#include "platform/host/winsim/machine_rules.h"
#include "platform/host/winsim/machine_store.h"
#include "platform/host/winsim/typical_machine.h"
#include "platform/ip_helper.h"
#include "platform/network_profiles.h"
#include "platform/registry.h"
#include "tests/support/temp_machine.h"
#include "wintun/tunnel_adapter_name.h"

namespace tarnvel::wintun {
namespace {

namespace winsim = platform::winsim;
using testing::ReadFileOrEmpty;

// The instance ID of the adapter the holder creates with its fixed GUID. The tests look for it in
// the device list, and the orphan rule keeps it when protecting.
constexpr const char* kPersistentInstanceId = "SWD\\Wintun\\{3C1F7A52-9D4E-4E01-9A11-6B2D8C0E5F14}";

class WintunHolderTest : public ::testing::Test {
  protected:
    // Each test starts from the typical home machine, so the device list holds no leftovers from
    // earlier tests. It also writes a library file at dll_ that the loader accepts.
    void SetUp() override {
        winsim::ReplaceMachine(winsim::TypicalHomeMachine());
        dll_ = root_.Path("wintun.dll");
        std::ofstream(dll_) << "wintun\n";
    }

    // A holder whose library is found at `dll_` and whose sleeps are recorded.
    WintunHolder::Ports Ports() {
        // Keeps the default ports except two. The library is always found at dll_, and sleeps are
        // recorded instead of taken, so tests can check pause lengths without waiting.
        WintunHolder::Ports ports = WintunHolder::DefaultPorts();
        ports.findWintunDll = [this] { return dll_; };
        ports.sleep = [this](std::uint32_t ms) { sleeps_.push_back(ms); };
        return ports;
    }

    // Reads the whole current log, so a test can compare it before and after a call.
    static std::string Log() { return ReadFileOrEmpty(CurrentLogPath()); }

    static std::size_t Count(const std::string& text, const std::string& part) {
        std::size_t count = 0;
        // The search restarts one byte after each hit, so overlapping occurrences are counted too.
        for (std::size_t at = text.find(part); at != std::string::npos;
             at = text.find(part, at + 1)) {
            ++count;
        }
        return count;
    }

    // Puts a device record straight into the machine state, bypassing the library, so that a test
    // can set up leftover devices of any kind.
    static void AddDevice(const std::string& instanceId, const std::string& name,
                          const std::string& description = "Wintun Userspace Tunnel") {
        winsim::UpdateMachine([&](winsim::MachineState& machine) {
            machine.devices.push_back(
                winsim::DeviceRecord{instanceId, name, description, winsim::NetworkDeviceClass()});
            return true;
        });
    }

    static std::vector<std::string> DeviceIds() {
        std::vector<std::string> ids;
        for (const winsim::DeviceRecord& device : winsim::ReadMachine().devices) {
            ids.push_back(device.instanceId);
        }
        return ids;
    }

    // Compares instance IDs exactly, so case matters here, unlike in the orphan rule.
    static bool HasDevice(const std::string& id) {
        std::vector<std::string> ids = DeviceIds();
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    }

    testing::TempMachine root_;
    std::string dll_;
    std::vector<std::uint32_t> sleeps_;
};

// The rows show the rule. The persistent ID matches in any case, and it is an orphan only when
// protectPersistent is false. A numbered name is an orphan whatever device carries it. A plain
// name, or a tun2socks name or description in any case, is an orphan only under the Wintun
// enumerator. IDs under another product's Wintun path are never orphans.
TEST(OrphanRule, Table) {
    struct Case {
        const char* instanceId;
        const char* name;
        const char* description;
        bool protectPersistent;
        bool orphan;
    } cases[] = {
        // The persistent adapter: kept unless released for Xray.
        {kPersistentInstanceId, "Tarnvel", "Wintun", true, false},
        {kPersistentInstanceId, "Tarnvel", "Wintun", false, true},
        {"swd\\wintun\\{3c1f7a52-9d4e-4e01-9a11-6b2d8c0e5f14}", "Tarnvel", "", true, false},
        // Numbered copies go whatever they are.
        {"ROOT\\NET\\0001", "Tarnvel 2", "", true, true},
        {"SWD\\Wintun\\{11111111-2222-3333-4444-555555555555}", "Tarnvel 17", "", true, true},
        // A plain "Tarnvel" goes only as a Wintun device.
        {"SWD\\Wintun\\{11111111-2222-3333-4444-555555555555}", "Tarnvel", "", true, true},
        {"ROOT\\NET\\0002", "Tarnvel", "", true, false},
        // Another VPN product's device is never touched, in any case.
        {"SWD\\Wintun\\ExpressVPN{1}", "Tarnvel 3", "", false, false},
        {"swd\\wintun\\expressvpn{1}", "Tarnvel 3", "", false, false},
        {"SWD\\Wintun\\eXpReSsVpN", "tun2socks", "", false, false},
        // tun2socks leftovers: Wintun devices only.
        {"SWD\\Wintun\\{AAAAAAAA-2222-3333-4444-555555555555}", "wintun", "TUN2SOCKS tunnel", true,
         true},
        {"SWD\\Wintun\\{AAAAAAAA-2222-3333-4444-555555555555}", "Tun2Socks", "", true, true},
        {"PCI\\VEN_1", "tun2socks", "tun2socks", true, false},
        {"SWD\\Wintun\\{AAAAAAAA-2222-3333-4444-555555555555}", "Other VPN", "Wintun", true, false},
        {"SWD\\Wintun\\{AAAAAAAA-2222-3333-4444-555555555555}", "tarnvel", "", true, false},
    };
    for (const Case& c : cases) {
        platform::DeviceNode device{c.instanceId, c.name, c.description, false};
        EXPECT_EQ(IsOrphanDevice(device, c.protectPersistent), c.orphan)
            << c.instanceId << " / " << c.name << " / protect=" << c.protectPersistent;
    }
}

// The first EnsureAdapter loads the library, creates the adapter and logs "ready" once. The second
// returns true without touching the library: the file is deleted and the log stays identical.
TEST_F(WintunHolderTest, EnsureCreatesOnceThenHoldsQuietly) {
    WintunHolder holder(Ports());
    ASSERT_TRUE(holder.EnsureAdapter());
    EXPECT_EQ(FindTunnelAdapterName(), "Tarnvel");
    EXPECT_TRUE(HasDevice(kPersistentInstanceId));
    const std::string log = Log();
    EXPECT_NE(log.find("WintunHolder: loaded " + dll_), std::string::npos);
    EXPECT_EQ(Count(log, "WintunHolder: persistent Tarnvel adapter ready"), 1u);

    // A second call makes no Wintun call: even a library that is gone now
    // does not matter, and nothing is logged.
    std::filesystem::remove(dll_);
    EXPECT_TRUE(holder.EnsureAdapter());
    EXPECT_EQ(Log(), log);
}

// A second holder finds the adapter the first one made and opens it instead of creating "Tarnvel
// 2". Exactly one tunnel-named adapter remains, with the same index as the one listed last before.
TEST_F(WintunHolderTest, EnsureOpensTheAdapterAnotherHandleKeeps) {
    WintunHolder first(Ports());
    ASSERT_TRUE(first.EnsureAdapter());
    const std::uint32_t index = platform::ListAdapters()->back().ifIndex;
    WintunHolder second(Ports());
    ASSERT_TRUE(second.EnsureAdapter());
    auto adapters = *platform::ListAdapters();
    EXPECT_EQ(std::count_if(adapters.begin(), adapters.end(),
                            [](const platform::AdapterInfo& a) {
                                return IsTunnelAdapterName(a.friendlyName);
                            }),
              1);
    EXPECT_EQ(adapters.back().ifIndex, index);
}

// Covers three failure paths: a finder that returns an empty path, a file that was deleted, and a
// file declaring no exports. Each must fail with its own log line and leave no tunnel adapter.
// After the file is made valid again, the same holder succeeds, so a failure is not remembered.
TEST_F(WintunHolderTest, LibraryFailuresAreLoggedAndRetried) {
    struct Case {
        const char* fileContent;  // nullptr: no file found at all
        bool remove;
        const char* line;
    } cases[] = {
        {nullptr, false, "WintunHolder: wintun.dll not found"},
        {nullptr, true, "WintunHolder: LoadLibrary failed: 126"},
        {"exports=none\n", false, "WintunHolder: missing Wintun exports"},
    };
    for (const Case& c : cases) {
        WintunHolder::Ports ports = Ports();
        if (c.fileContent == nullptr && !c.remove) {
            ports.findWintunDll = [] { return std::string(); };
        } else if (c.remove) {
            std::filesystem::remove(dll_);
        } else {
            std::ofstream(dll_, std::ios::trunc) << c.fileContent;
        }
        WintunHolder holder(ports);
        EXPECT_FALSE(holder.EnsureAdapter()) << c.line;
        EXPECT_NE(Log().find(c.line), std::string::npos) << c.line;
        // This holds for the third case only because the previous case's holder was destroyed at
        // the end of its loop pass, which closed its adapter.
        EXPECT_TRUE(FindTunnelAdapterName().empty());
        // The holder stays fresh: once the library is right, the next call works.
        std::ofstream(dll_, std::ios::trunc) << "wintun\n";
        if (c.fileContent == nullptr && !c.remove) {
            continue;  // this holder can never find a library
        }
        EXPECT_TRUE(holder.EnsureAdapter()) << c.line;
        EXPECT_EQ(FindTunnelAdapterName(), "Tarnvel");
    }
}

// Of the five added devices, three are removed: the numbered copy, the Wintun device described as
// tun2socks, and the plain name under another Wintun GUID. The other product's device, the
// physical card named Tarnvel and the persistent adapter stay. One summary line and one 200 ms
// pause follow the removals.
TEST_F(WintunHolderTest, PurgeRemovesOrphansAndKeepsThePersistentAdapter) {
    WintunHolder holder(Ports());
    ASSERT_TRUE(holder.EnsureAdapter());
    const std::string copy = "ROOT\\NET\\0007";
    const std::string tun2socks = "SWD\\Wintun\\{BBBBBBBB-2222-3333-4444-555555555555}";
    const std::string lostGuid = "SWD\\Wintun\\{CCCCCCCC-2222-3333-4444-555555555555}";
    const std::string other = "SWD\\Wintun\\ExpressVPN\\1";
    const std::string physicalTarnvel = "PCI\\VEN_10EC&DEV_8168";
    AddDevice(copy, "Tarnvel 2", "Realtek");
    AddDevice(tun2socks, "wintun", "tun2socks Tunnel");
    AddDevice(lostGuid, "Tarnvel");
    AddDevice(other, "Tarnvel 3");
    AddDevice(physicalTarnvel, "Tarnvel", "Realtek PCIe GbE");

    EXPECT_EQ(holder.PurgeOrphans(), 3);
    EXPECT_FALSE(HasDevice(copy));
    EXPECT_FALSE(HasDevice(tun2socks));
    EXPECT_FALSE(HasDevice(lostGuid));
    EXPECT_TRUE(HasDevice(kPersistentInstanceId));
    EXPECT_TRUE(HasDevice(other));
    EXPECT_TRUE(HasDevice(physicalTarnvel));
    EXPECT_EQ(FindTunnelAdapterName(), "Tarnvel");
    const std::string log = Log();
    EXPECT_NE(log.find("WintunHolder: removed orphan adapter " + tun2socks), std::string::npos);
    EXPECT_NE(log.find("WintunHolder: purged 3 orphan Wintun adapter(s)"), std::string::npos);
    EXPECT_EQ(sleeps_, std::vector<std::uint32_t>{200});

    // Nothing left to remove: no line, no sleep.
    EXPECT_EQ(holder.PurgeOrphans(), 0);
    EXPECT_EQ(Count(Log(), "orphan Wintun adapter(s)"), 1u);
    EXPECT_EQ(sleeps_.size(), 1u);
}

// ReleaseForXrayTun closes the held adapter and removes even the persistent device, counts 1, and
// pauses 300 ms. A second release removes nothing. The next EnsureAdapter recreates the device
// under the same instance ID.
TEST_F(WintunHolderTest, ReleaseForXrayTunClosesAndRemovesThePersistentAdapter) {
    WintunHolder holder(Ports());
    ASSERT_TRUE(holder.EnsureAdapter());
    EXPECT_EQ(holder.ReleaseForXrayTun(), 1);
    EXPECT_FALSE(holder.HoldsAdapter());
    EXPECT_FALSE(HasDevice(kPersistentInstanceId));
    EXPECT_TRUE(FindTunnelAdapterName().empty());
    EXPECT_NE(Log().find("WintunHolder: released for Xray TUN; purged 1 Tarnvel Wintun adapter(s)"),
              std::string::npos);
    EXPECT_EQ(sleeps_, std::vector<std::uint32_t>{300});

    EXPECT_EQ(holder.ReleaseForXrayTun(), 0);
    EXPECT_NE(Log().find("WintunHolder: released persistent adapter for Xray TUN"),
              std::string::npos);

    // The next ordinary connect brings the adapter back with its GUID.
    ASSERT_TRUE(holder.EnsureAdapter());
    EXPECT_TRUE(HasDevice(kPersistentInstanceId));
    EXPECT_EQ(FindTunnelAdapterName(), "Tarnvel");
}

// Destroying the holder closes its handle, so the adapter leaves the list while its device node
// stays.
TEST_F(WintunHolderTest, DestructionClosesTheAdapter) {
    {
        WintunHolder holder(Ports());
        ASSERT_TRUE(holder.EnsureAdapter());
        EXPECT_EQ(FindTunnelAdapterName(), "Tarnvel");
    }
    EXPECT_TRUE(FindTunnelAdapterName().empty());
    EXPECT_TRUE(HasDevice(kPersistentInstanceId));  // the device node stays
}

// Adapters are created straight through a loaded library, not by a holder. "Tarnvel 2" beats
// "Tarnvel 3", and the plain "Tarnvel" beats both once it exists. The guid lambda repeats one
// letter eight times, so each letter gives a distinct GUID.
TEST_F(WintunHolderTest, FindTunnelAdapterNamePrefersPlainThenLowestNumber) {
    auto loaded = platform::LoadWintunLibrary(dll_);
    ASSERT_TRUE(loaded.library);
    auto guid = [](char c) {
        return *platform::ParseGuid(std::string(8, c) + "-2222-3333-4444-555555555555");
    };
    ASSERT_TRUE(loaded.library->CreateAdapter("Tarnvel 3", "Tarnvel", guid('A')).adapter);
    ASSERT_TRUE(loaded.library->CreateAdapter("Tarnvel 2", "Tarnvel", guid('B')).adapter);
    EXPECT_EQ(FindTunnelAdapterName(), "Tarnvel 2");
    ASSERT_TRUE(loaded.library->CreateAdapter("Tarnvel", "Tarnvel", guid('C')).adapter);
    EXPECT_EQ(FindTunnelAdapterName(), "Tarnvel");
}

// Profiles whose names fit the tunnel rule are renamed to "Tarnvel Network", with one log line
// each (2 here). The already renamed profile, the lower-case name, "Tarnvel 4x" and the machine's
// own HomeNet profile keep their names. A matching profile added later is renamed by the next
// call, which makes the count 3.
TEST_F(WintunHolderTest, RenameNetworkProfileTouchesOnlyTunnelNames) {
    const std::string key = winsim::kProfilesKey;
    struct Profile {
        const char* id;
        const char* name;
        const char* after;
    } profiles[] = {
        {"{00000000-0000-0000-0000-000000000001}", "Tarnvel", "Tarnvel Network"},
        {"{00000000-0000-0000-0000-000000000002}", "Tarnvel 4", "Tarnvel Network"},
        {"{00000000-0000-0000-0000-000000000003}", "Tarnvel Network", "Tarnvel Network"},
        {"{00000000-0000-0000-0000-000000000004}", "tarnvel", "tarnvel"},
        {"{00000000-0000-0000-0000-000000000005}", "Tarnvel 4x", "Tarnvel 4x"},
    };
    for (const Profile& p : profiles) {
        ASSERT_EQ(platform::CreateMachineKey(key + "\\" + p.id), 0u);
        ASSERT_EQ(platform::WriteMachineValue(
                      key + "\\" + p.id, "ProfileName",
                      platform::RegistryValue{platform::RegistryType::String, 0, p.name}),
                  0u);
    }
    WintunHolder holder(Ports());
    holder.RenameNetworkProfile();
    for (const Profile& p : profiles) {
        platform::RegistryValue value;
        ASSERT_EQ(platform::ReadMachineValue(key + "\\" + p.id, "ProfileName", value), 0u);
        EXPECT_EQ(value.text, p.after) << p.name;
    }
    platform::RegistryValue home;
    ASSERT_EQ(platform::ReadMachineValue(key + "\\{8E2F1A6C-3B4D-4C5E-9F70-1A2B3C4D5E6F}",
                                         "ProfileName", home),
              0u);
    EXPECT_EQ(home.text, "HomeNet");
    EXPECT_EQ(Count(Log(), "WintunHolder: renamed network profile to Tarnvel Network"), 2u);

    // A profile that appears later is renamed by the next call.
    ASSERT_EQ(platform::CreateMachineKey(key + "\\orphan"), 0u);
    ASSERT_EQ(platform::WriteMachineValue(
                  key + "\\orphan", "ProfileName",
                  platform::RegistryValue{platform::RegistryType::String, 0, "Tarnvel 9"}),
              0u);
    holder.RenameNetworkProfile();
    EXPECT_EQ(Count(Log(), "WintunHolder: renamed network profile to Tarnvel Network"), 3u);
}

// Instance returns the same object each time, and after ResetInstance it holds no adapter. The
// last reset leaves the shared instance fresh for later tests.
TEST_F(WintunHolderTest, InstanceResetStartsFresh) {
    EXPECT_EQ(&WintunHolder::Instance(), &WintunHolder::Instance());
    WintunHolder::ResetInstance();
    EXPECT_FALSE(WintunHolder::Instance().HoldsAdapter());
    WintunHolder::ResetInstance();
}

}  // namespace
}  // namespace tarnvel::wintun
