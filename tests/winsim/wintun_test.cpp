/*
 * Tests the emulated Wintun library as the platform layer loads it. The library file must exist
 * and declare its exports, and each adapter it creates shows up in the adapter list and the device
 * tree. An adapter stays listed while any process holds a handle to it. Its device node outlives
 * it and only changes its present flag. The fixture loads a library from a file written in SetUp,
 * and Listed and Device look up the current lists by friendly name and by instance ID.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "platform/device_tree.h"
#include "platform/ip_helper.h"
#include "platform/network_profiles.h"
#include "platform/wintun_library.h"
#include "tests/support/test_process.h"
#include "tests/winsim/machine_fixture.h"

namespace tarnvel::testing {
namespace {

const platform::Guid kPersistent = *platform::ParseGuid("{3C1F7A52-9D4E-4E01-9A11-6B2D8C0E5F14}");

class WintunTest : public MachineTest {
  protected:
    // Runs the base fixture's set-up before root_ is used. A load that does not report Loaded
    // stops the test, and the loaded library is then kept for the test body.
    void SetUp() override {
        MachineTest::SetUp();
        dll_ = root_.Path("wintun.dll");
        std::ofstream(dll_) << "wintun stand-in\n";
        auto loaded = platform::LoadWintunLibrary(dll_);
        ASSERT_EQ(loaded.status, platform::WintunLoadResult::Status::Loaded);
        library_ = std::move(loaded.library);
    }

    // Returns the first adapter whose friendly name matches exactly, or nullopt when none does.
    std::optional<platform::AdapterInfo> Listed(const std::string& name) {
        auto adapters = platform::ListAdapters();
        for (const platform::AdapterInfo& adapter : *adapters) {
            if (adapter.friendlyName == name) {
                return adapter;
            }
        }
        return std::nullopt;
    }

    std::optional<platform::DeviceNode> Device(const std::string& instanceId) {
        auto nodes = platform::ListNetworkDevices();
        for (const platform::DeviceNode& node : *nodes) {
            if (node.instanceId == instanceId) {
                return node;
            }
        }
        return std::nullopt;
    }

    std::string dll_;
    std::unique_ptr<platform::WintunLibrary> library_;
};

TEST_F(WintunTest, LibraryMustExistAndExportTheCalls) {
    EXPECT_EQ(platform::LoadWintunLibrary(root_.Path("none.dll")).error, 126u);
    std::ofstream(root_.Path("wrong.dll")) << "exports=none\n";
    EXPECT_EQ(platform::LoadWintunLibrary(root_.Path("wrong.dll")).status,
              platform::WintunLoadResult::Status::MissingExports);
}

// A new adapter is listed as a tunnel with a non-zero index, and its device node's instance ID is
// built from the GUID passed in. Closing one of two handles keeps the adapter listed. Closing the
// last handle removes it, while the node stays, marked not present.
TEST_F(WintunTest, OpenAdapterIsListedAndLeavesWhenClosed) {
    EXPECT_EQ(library_->OpenAdapter("Tarnvel").error, 2u);
    auto created = library_->CreateAdapter("Tarnvel", "Tarnvel", kPersistent);
    ASSERT_TRUE(created.adapter);
    auto listed = Listed("Tarnvel");
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->type, platform::AdapterType::Tunnel);
    EXPECT_NE(listed->ifIndex, 0u);
    EXPECT_EQ(listed->luid >> 48, 53u);
    const std::string instanceId = "SWD\\Wintun\\{3C1F7A52-9D4E-4E01-9A11-6B2D8C0E5F14}";
    ASSERT_TRUE(Device(instanceId).has_value());
    EXPECT_TRUE(Device(instanceId)->present);

    auto opened = library_->OpenAdapter("Tarnvel");  // tun2socks opens the same adapter
    ASSERT_TRUE(opened.adapter);
    library_->CloseAdapter(opened.adapter);
    EXPECT_TRUE(Listed("Tarnvel").has_value());
    library_->CloseAdapter(created.adapter);
    EXPECT_FALSE(Listed("Tarnvel").has_value());
    ASSERT_TRUE(Device(instanceId).has_value());  // the device node stays
    EXPECT_FALSE(Device(instanceId)->present);

    // Created again with its GUID, it keeps its index and LUID.
    auto again = library_->CreateAdapter("Tarnvel", "Tarnvel", kPersistent);
    ASSERT_TRUE(again.adapter);
    EXPECT_EQ(Listed("Tarnvel")->ifIndex, listed->ifIndex);
    EXPECT_EQ(Listed("Tarnvel")->luid, listed->luid);
    // Creating the same adapter again while it is present fails with 183.
    EXPECT_EQ(library_->CreateAdapter("Tarnvel", "Tarnvel", kPersistent).error, 183u);
}

// A second adapter requested under the same name with another GUID (data1 changed) is listed as
// "Tarnvel 2", and both names get a network profile.
TEST_F(WintunTest, TakenNameGetsTheNextNumberAndAProfile) {
    ASSERT_TRUE(library_->CreateAdapter("Tarnvel", "Tarnvel", kPersistent).adapter);
    platform::Guid other = kPersistent;
    other.data1 = 0x11111111;
    ASSERT_TRUE(library_->CreateAdapter("Tarnvel", "tun2socks", other).adapter);
    EXPECT_TRUE(Listed("Tarnvel 2").has_value());
    std::vector<std::string> names;
    auto profiles = platform::ListNetworkProfiles();
    for (const auto& profile : *profiles) {
        names.push_back(profile.name);
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "Tarnvel"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "Tarnvel 2"), names.end());
}

// The instance ID is given in lower case and still matches, so the device lookup ignores case.
// Removing the device also drops the present adapter, and a second removal finds no instance.
TEST_F(WintunTest, RemovingTheDeviceTakesThePresentAdapter) {
    ASSERT_TRUE(library_->CreateAdapter("Tarnvel", "Tarnvel", kPersistent).adapter);
    const std::string instanceId = "swd\\wintun\\{3c1f7a52-9d4e-4e01-9a11-6b2d8c0e5f14}";
    EXPECT_EQ(platform::RemoveNetworkDevice(instanceId), platform::kDeviceRemoved);
    EXPECT_FALSE(Listed("Tarnvel").has_value());
    EXPECT_EQ(platform::RemoveNetworkDevice(instanceId), platform::kNoSuchDeviceInstance);
}

// The helper opens the same adapter by name from its own process. After this process closes its
// handle, the helper's handle keeps the adapter listed until SIGKILL ends the helper without
// closing anything.
TEST_F(WintunTest, AdapterHeldByAKilledProcessLeaves) {
    auto created = library_->CreateAdapter("Tarnvel", "Tarnvel", kPersistent);
    TestProcess holder(HelperPath(), {"wintun-hold", dll_, "Tarnvel"});
    ASSERT_TRUE(holder.WaitForStdout("ready", std::chrono::seconds(20))) << holder.Stderr();
    library_->CloseAdapter(created.adapter);
    EXPECT_TRUE(Listed("Tarnvel").has_value());  // the other process still holds it
    holder.Kill(SIGKILL);
    holder.Wait(std::chrono::seconds(20));
    EXPECT_FALSE(Listed("Tarnvel").has_value());
}

}  // namespace
}  // namespace tarnvel::testing
