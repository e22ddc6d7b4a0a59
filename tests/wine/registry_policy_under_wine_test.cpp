// The name resolution policy against Wine's registry, checked with Wine's
// reg.exe: set and restored within a session, recovered from the backup file
// after a crash, and force-cleared by the session marker alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>

#include "tests/wine/installed_service.h"

namespace tarnvel::testing {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

const std::string kSmartKey = "HKLM\\SOFTWARE\\Policies\\Microsoft\\Windows NT\\DNSClient";
const std::string kSmartValue = "DisableSmartNameResolution";
const std::string kParallelKey = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Dnscache\\Parameters";
const std::string kParallelValue = "DisableParallelAandAAAA";

// The REG_DWORD as reg.exe prints it ("0x1"), nothing when reg.exe reports
// the value absent, and reg.exe's whole answer when it says anything else, so
// a failing expectation shows what Wine answered.
std::optional<std::string> QueryDword(const std::string& key, const std::string& value) {
    const WineRun run = RunInPrefix("reg", {"query", key, "/v", value});
    std::smatch match;
    if (run.exitCode == 0 &&
        std::regex_search(run.out, match,
                          std::regex(value + R"(\s+REG_DWORD\s+(0x[0-9a-fA-F]+))"))) {
        return match[1].str();
    }
    if (run.exitCode == 1 && run.out.find("Unable to find") != std::string::npos) {
        return std::nullopt;
    }
    return "reg query exit=" + std::to_string(run.exitCode) + " out=[" + run.out + "] err=[" +
           run.err + "]";
}

class RegistryPolicyUnderWine : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const std::string folder = WinePrefix::Shared().HostPath("C:\\TarnvelTest");
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(Win64Driver("registry_policy_driver.exe"),
                                   folder + "/registry_policy_driver.exe",
                                   std::filesystem::copy_options::overwrite_existing);
    }

    // The machine before a session: the policy key without the value, and
    // parallel A/AAAA explicitly enabled.
    void SetUp() override {
        ClearServiceLog();
        (void)RunInPrefix("reg", {"delete", kSmartKey, "/v", kSmartValue, "/f"});
        ASSERT_EQ(RunInPrefix("reg", {"add", kSmartKey, "/f"}).exitCode, 0);
        ASSERT_EQ(RunInPrefix("reg", {"add", kParallelKey, "/v", kParallelValue, "/t", "REG_DWORD",
                                      "/d", "0", "/f"})
                      .exitCode,
                  0);
    }

    static WineRun Driver(const std::string& verb) {
        return RunInPrefix("C:\\TarnvelTest\\registry_policy_driver.exe", {verb});
    }

    static void ExpectMachineAsFound() {
        EXPECT_EQ(QueryDword(kSmartKey, kSmartValue), std::nullopt);
        EXPECT_EQ(QueryDword(kParallelKey, kParallelValue), "0x0");
    }
    static void ExpectPolicyApplied() {
        EXPECT_EQ(QueryDword(kSmartKey, kSmartValue), "0x1");
        EXPECT_EQ(QueryDword(kParallelKey, kParallelValue), "0x1");
    }
};

TEST_F(RegistryPolicyUnderWine, AppliedThenRestoredWithinOneSession) {
    auto driver = WinePrefix::Shared().Start("C:\\TarnvelTest\\registry_policy_driver.exe",
                                             {"apply-restore"});
    ASSERT_TRUE(driver->WaitForStdout("applied\n", 60s)) << driver->Stdout();
    ExpectPolicyApplied();
    driver->WriteStdin("\n");
    EXPECT_EQ(driver->Wait(60s), 0);
    ExpectMachineAsFound();
    EXPECT_THAT(ServiceLog(), HasSubstr(" dns-guard: SMHNR policy restored\r\n"));
}

TEST_F(RegistryPolicyUnderWine, CrashedSessionIsRecoveredFromTheBackup) {
    ASSERT_EQ(Driver("apply").exitCode, 0);
    ExpectPolicyApplied();
    ASSERT_EQ(Driver("recover").exitCode, 0);
    ExpectMachineAsFound();
    EXPECT_THAT(ServiceLog(),
                HasSubstr(" dns-guard: recovered orphaned SMHNR from disk backup\r\n"));
}

TEST_F(RegistryPolicyUnderWine, LostBackupFallsBackToTheSessionMarker) {
    const WineRun applied = Driver("apply");
    ASSERT_EQ(applied.exitCode, 0);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(applied.out, match, std::regex(R"(backup=([^\r\n]+))")));
    ASSERT_TRUE(std::filesystem::remove(WinePrefix::Shared().HostPath(match[1])));

    ASSERT_EQ(Driver("recover").exitCode, 0);
    // Without the backup the earlier values are unknown: both values this
    // service set to 1 are removed.
    EXPECT_EQ(QueryDword(kSmartKey, kSmartValue), std::nullopt);
    EXPECT_EQ(QueryDword(kParallelKey, kParallelValue), std::nullopt);
    EXPECT_THAT(ServiceLog(),
                HasSubstr(" dns-guard: force-cleared orphaned SMHNR session keys\r\n"));

    // With neither file, the recovery leaves the registry alone.
    ASSERT_EQ(RunInPrefix("reg",
                          {"add", kSmartKey, "/v", kSmartValue, "/t", "REG_DWORD", "/d", "1", "/f"})
                  .exitCode,
              0);
    ASSERT_EQ(Driver("recover").exitCode, 0);
    EXPECT_EQ(QueryDword(kSmartKey, kSmartValue), "0x1");
    EXPECT_THAT(ServiceLog(), HasSubstr(" dns-guard: skip force-clear SMHNR"));
}

}  // namespace
}  // namespace tarnvel::testing
