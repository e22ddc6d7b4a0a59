// The caller check of the win64 service under Wine: tarnvelctl.exe from the
// install folder is served, the same program copied into a subfolder is not.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/wine/installed_service.h"

namespace tarnvel::testing {
namespace {

using ::testing::HasSubstr;

TEST(CallersUnderWine, OnlyTarnvelctlInTheInstallFolderIsServed) {
    ClearServiceLog();
    const std::string subfolder = InstallIntoPrefix({}, "sub");
    ConsoleServiceUnderWine service;
    ASSERT_TRUE(service.ready()) << service.output();

    const WineRun served = RunInPrefix(std::string(kInstallFolder) + "\\tarnvelctl.exe", {"ping"});
    EXPECT_EQ(served.exitCode, 0) << served.err;
    EXPECT_EQ(served.out, "OK\r\n");

    const std::string before = ServiceLog();
    const WineRun rejected = RunInPrefix(subfolder + "\\tarnvelctl.exe", {"ping"});
    EXPECT_EQ(rejected.exitCode, 4);
    EXPECT_THAT(rejected.err, HasSubstr("installation folder"));
    EXPECT_THAT(ServiceLog().substr(before.size()),
                HasSubstr(" IPC reject: caller outside install directory\r\n"));
}

}  // namespace
}  // namespace tarnvel::testing
