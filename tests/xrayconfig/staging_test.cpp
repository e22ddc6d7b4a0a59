/*
 * Tests the VPN-mode staging step and, on its own, the removal of allowInsecure members. Staging
 * writes a configuration to one fixed file in its own temp folder after that removal. It first
 * clears earlier files that match its naming, so the folder ends with a single active file.
 */
#include "xrayconfig/config_staging.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/paths.h"
#include "tests/support/temp_machine.h"
#include "xrayconfig/insecure_members.h"

namespace tarnvel::xrayconfig {
namespace {

using tarnvel::testing::ReadFileOrEmpty;
using tarnvel::testing::TempMachine;

std::string StagingFolder() {
    return platform::JoinPath(platform::TempFolder(), "rudirir_oveda_vpn");
}

std::set<std::string> FolderNames(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(StageVpnConfig, CleansLeftoversAndWritesTheActiveFile) {
    TempMachine machine;
    const std::string folder = StagingFolder();
    // A folder with a matching name must survive the cleanup.
    std::filesystem::create_directories(folder + "/vpn_config_dir.json");
    for (const char* name : {"vpn_config_old.json", "vpn_config_active.json", "VPN_CONFIG_x.json",
                             "vpn_config_.txt", "vpn_config_", "other.json"}) {
        std::ofstream(folder + "/" + name) << "old";
    }

    const std::string config = "{\r\n \"a\": 1, \"allowInsecure\": true\r\n}\n";
    std::string path;
    ASSERT_TRUE(StageVpnConfig(config, path));
    EXPECT_EQ(path, folder + "/vpn_config_active.json");
    // Removing the member keeps the CRLF line ends around it and the final newline.
    EXPECT_EQ(ReadFileOrEmpty(path), "{\r\n \"a\": 1\r\n}\n");
    // Only vpn_config_old.json is removed: the prefix match is case-sensitive, needs the .json
    // ending and skips folders.
    EXPECT_EQ(
        FolderNames(folder),
        (std::set<std::string>{"vpn_config_active.json", "VPN_CONFIG_x.json", "vpn_config_.txt",
                               "vpn_config_", "other.json", "vpn_config_dir.json"}));

    // A second run overwrites the same active file.
    ASSERT_TRUE(StageVpnConfig("{}", path));
    EXPECT_EQ(ReadFileOrEmpty(path), "{}");
    EXPECT_EQ(FolderNames(folder).count("vpn_config_active.json"), 1u);
}

TEST(StageVpnConfig, FailsWhenTheFolderCannotBeMade) {
    TempMachine machine;
    // A file where the staging folder should be.
    std::ofstream(StagingFolder()) << "in the way";
    std::string path = "unchanged";
    EXPECT_FALSE(StageVpnConfig("{}", path));
    // The out-parameter is set only on success.
    EXPECT_EQ(path, "unchanged");
}

TEST(RemoveAllowInsecure, EveryPlaceAndSpelling) {
    struct Case {
        const char* before;
        const char* after;
    };
    // The member goes with one adjoining comma, and the key matches in any case. Only true, false,
    // 1 or 0 (any case) are removed; a string, 10 or 0.5 stays whole.
    const Case cases[] = {
        {R"({"a": 1, "allowInsecure": true, "b": 2})", R"({"a": 1, "b": 2})"},
        {R"({"allowInsecure": false, "b": 2})", R"({ "b": 2})"},
        {R"({"tls": {"allowInsecure": 1}})", R"({"tls": {}})"},
        {R"({"AllowInsecure" : 0, "ALLOWINSECURE":TRUE})", R"({})"},
        {R"({"a": 1,
   "allowInsecure": true
})",
         "{\"a\": 1\n}"},
        {R"({"allowInsecure": "true"})", R"({"allowInsecure": "true"})"},
        // A value that only begins like 1 or 0 is not cut in half.
        {R"({"a": 1, "allowInsecure": 10})", R"({"a": 1, "allowInsecure": 10})"},
        {R"({"a": 1, "allowInsecure": 0.5})", R"({"a": 1, "allowInsecure": 0.5})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RemoveAllowInsecure(c.before), c.after) << c.before;
    }
}

}  // namespace
}  // namespace tarnvel::xrayconfig
