/*
 * Tests the machine registry helpers against the emulated machine. Values keep their type through
 * a round trip, and key and value names are matched without regard to case. Reads, writes and
 * deletes on a missing key fail with NotFound and never create it, while CreateMachineKey also
 * creates the key's parents. A read buffer that is too small gives MoreData. Subkey listing shares
 * one store with the network profile helpers.
 */
#include <gtest/gtest.h>

#include "platform/network_profiles.h"
#include "platform/registry.h"
#include "tests/winsim/machine_fixture.h"

namespace tarnvel::testing {
namespace {

using platform::RegistryType;
using platform::RegistryValue;

// The typical machine has no such key; the second test relies on that.
constexpr const char* kPolicy = "SOFTWARE\\Policies\\Microsoft\\Windows NT\\DNSClient";

using RegistryTest = MachineTest;

TEST_F(RegistryTest, ValuesKeepTheirType) {
    // WriteMachineValue fails on a key that does not exist, so the key is created first.
    ASSERT_EQ(platform::CreateMachineKey(kPolicy), platform::kRegistryOk);
    struct Case {
        const char* name;
        RegistryValue value;
    } cases[] = {
        {"DisableSmartNameResolution", {RegistryType::Dword, 1, ""}},
        {"AsText", {RegistryType::String, 0, "1"}},
        {"Raw", {RegistryType::Binary, 0, std::string("\x01\x00\x02", 3)}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(platform::WriteMachineValue(kPolicy, c.name, c.value), platform::kRegistryOk);
    }
    for (const Case& c : cases) {
        RegistryValue read;
        ASSERT_EQ(platform::ReadMachineValue(kPolicy, c.name, read), platform::kRegistryOk);
        EXPECT_EQ(read.type, c.value.type) << c.name;
        EXPECT_EQ(read.dword, c.value.dword) << c.name;
        EXPECT_EQ(read.text, c.value.text) << c.name;
    }
    // Rewriting a value may change its type.
    ASSERT_EQ(platform::WriteMachineValue(kPolicy, "AsText", {RegistryType::Dword, 7, ""}), 0u);
    RegistryValue read;
    // Value names are matched without regard to case: "astext" finds "AsText".
    ASSERT_EQ(platform::ReadMachineValue(kPolicy, "astext", read), platform::kRegistryOk);
    EXPECT_EQ(read.type, RegistryType::Dword);
    EXPECT_EQ(read.dword, 7u);
}

TEST_F(RegistryTest, MissingKeysAndValuesAreNotFoundAndNeverMade) {
    RegistryValue value;
    EXPECT_EQ(platform::OpenMachineKey(kPolicy), platform::kRegistryNotFound);
    EXPECT_EQ(platform::ReadMachineValue(kPolicy, "X", value), platform::kRegistryNotFound);
    EXPECT_EQ(platform::WriteMachineValue(kPolicy, "X", {RegistryType::Dword, 1, ""}),
              platform::kRegistryNotFound);
    EXPECT_EQ(platform::DeleteMachineValue(kPolicy, "X"), platform::kRegistryNotFound);
    // Opening the key again confirms that none of the failed calls created it.
    EXPECT_EQ(platform::OpenMachineKey(kPolicy), platform::kRegistryNotFound);
    // The parent of a created key exists with it.
    ASSERT_EQ(platform::CreateMachineKey(kPolicy), platform::kRegistryOk);
    // Creating the deep key also created its parent, which is found here in lowercase.
    EXPECT_EQ(platform::OpenMachineKey("software\\policies\\microsoft"), platform::kRegistryOk);
    EXPECT_EQ(platform::ReadMachineValue(kPolicy, "X", value), platform::kRegistryNotFound);
    // Writing succeeds once the key exists, even though the value "X" did not.
    ASSERT_EQ(platform::WriteMachineValue(kPolicy, "X", {RegistryType::Dword, 1, ""}), 0u);
    EXPECT_EQ(platform::DeleteMachineValue(kPolicy, "X"), platform::kRegistryOk);
    EXPECT_EQ(platform::ReadMachineValue(kPolicy, "X", value), platform::kRegistryNotFound);
}

TEST_F(RegistryTest, StringsLongerThanTheBufferAskForMore) {
    ASSERT_EQ(platform::CreateMachineKey(kPolicy), 0u);
    ASSERT_EQ(platform::WriteMachineValue(kPolicy, "Name", {RegistryType::String, 0, "Tarnvel"}),
              0u);
    RegistryValue value;
    // "Tarnvel" has 7 characters, and 16 bytes is 7 characters plus a terminator at two bytes
    // each; one byte less must ask for more.
    EXPECT_EQ(platform::ReadMachineValue(kPolicy, "Name", value, 16), platform::kRegistryOk);
    EXPECT_EQ(platform::ReadMachineValue(kPolicy, "Name", value, 15), platform::kRegistryMoreData);
}

TEST_F(RegistryTest, SubkeysAndProfilesShareTheRegistry) {
    const std::string profiles =
        "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkList\\Profiles";
    // The typical machine already holds one profile key, so the listing below expects the new key
    // plus that one.
    ASSERT_EQ(platform::CreateMachineKey(profiles + "\\{00000000-0000-0000-0000-0000000000AA}"),
              0u);
    auto subkeys = platform::ListMachineSubkeys(profiles);
    ASSERT_TRUE(subkeys.has_value());
    EXPECT_EQ(*subkeys, (std::vector<std::string>{"{00000000-0000-0000-0000-0000000000AA}",
                                                  "{8E2F1A6C-3B4D-4C5E-9F70-1A2B3C4D5E6F}"}));
    auto networks = platform::ListNetworkProfiles();
    ASSERT_TRUE(networks.has_value());
    ASSERT_EQ(networks->size(), 1u);  // the new key has no ProfileName
    EXPECT_EQ(networks->front().name, "HomeNet");
    // Renaming rewrites the profile key's ProfileName value, read back below through the plain
    // registry helpers.
    ASSERT_TRUE(platform::RenameNetworkProfile(networks->front().id, "Tarnvel Network"));
    RegistryValue name;
    ASSERT_EQ(
        platform::ReadMachineValue(profiles + "\\" + networks->front().id, "ProfileName", name),
        0u);
    EXPECT_EQ(name.text, "Tarnvel Network");
    // A key with no ProfileName is not a profile, so renaming it fails.
    EXPECT_FALSE(platform::RenameNetworkProfile("{00000000-0000-0000-0000-0000000000AA}", "x"));
    // A missing key gives an empty optional rather than an empty list.
    EXPECT_FALSE(platform::ListMachineSubkeys("SOFTWARE\\Nothing").has_value());
}

}  // namespace
}  // namespace tarnvel::testing
