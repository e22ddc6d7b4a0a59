/*
 * Checks that WriteSessionBanner creates the support file and writes a banner line and a hint line
 * to the current log. It also checks that an existing support file is never overwritten, and how
 * FormatOsVersionText renders versions, including a missing one.
 */
#include "log/session_banner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "log/log_paths.h"
#include "platform/system_info.h"
#include "tests/support/expected_support_file.h"
#include "tests/support/temp_machine.h"

namespace tarnvel {
namespace {

using testing::ReadFileOrEmpty;
using testing::TempMachine;

using testing::kExpectedSupportFile;

TEST(SessionBanner, WritesSupportFileBannerAndHint) {
    TempMachine machine;
    WriteSessionBanner("tunnel_service");

    EXPECT_EQ(ReadFileOrEmpty(SupportFilePath()), kExpectedSupportFile);
    const std::string log = ReadFileOrEmpty(CurrentLogPath());
    // The timestamp pattern that starts each log line. regex_match must match the whole log, so
    // exactly these two lines may be present.
    const std::string ts = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )";
    const std::regex expected(
        ts + R"(=== session banner role=tunnel_service os=Windows 10\.0\.19045 pid=)" +
        std::to_string(platform::CurrentProcessId()) + " ===\r\n" + ts +
        R"(Support: if something fails, send C:\\ProgramData\\Tarnvel\\logs\\tunnel\.log to )"
        R"(Tarnvel support \(see C:\\ProgramData\\Tarnvel\\SUPPORT\.txt\)\r\n)");
    EXPECT_TRUE(std::regex_match(log, expected)) << log;
}

TEST(SessionBanner, NeverOverwritesAnExistingSupportFile) {
    TempMachine machine;
    std::filesystem::create_directories(LogDataFolder());
    std::ofstream(SupportFilePath(), std::ios::binary) << "edited by the user";

    WriteSessionBanner("tunnel_service");
    EXPECT_EQ(ReadFileOrEmpty(SupportFilePath()), "edited by the user");

    std::filesystem::remove(SupportFilePath());
    // Once the file has been removed, the next banner writes the default text again.
    WriteSessionBanner("tunnel_service");
    EXPECT_EQ(ReadFileOrEmpty(SupportFilePath()), kExpectedSupportFile);
}

TEST(SessionBanner, OsVersionText) {
    struct Case {
        std::optional<platform::OsVersion> version;
        std::string text;
    };
    // The largest 32-bit major number is printed in full, and a missing version gives the unknown
    // text with no space before it.
    const std::vector<Case> cases = {
        {platform::OsVersion{10, 0, 22631}, "Windows 10.0.22631"},
        {platform::OsVersion{6, 3, 9600}, "Windows 6.3.9600"},
        {platform::OsVersion{4294967295u, 0, 0}, "Windows 4294967295.0.0"},
        {std::nullopt, "Windows(unknown)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatOsVersionText(c.version), c.text);
    }
}

}  // namespace
}  // namespace tarnvel
