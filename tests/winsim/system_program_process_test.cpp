// The stand-ins as real child processes, installed by `tarnvel-winsim init`
// and started the way the service starts them.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/ip_helper.h"
#include "platform/paths.h"
#include "tests/support/test_process.h"
#include "tests/winsim/machine_fixture.h"

namespace tarnvel::testing {
namespace {

class SystemProgramTest : public ::testing::Test {
  protected:
    // Installs the system programs with the real init command before each test. A non-zero exit
    // stops the test and shows init's stderr.
    void SetUp() override {
        TestProcess init(BinaryPath("tarnvel-winsim"), {"init"});
        ASSERT_EQ(init.Wait(std::chrono::seconds(20)), 0) << init.Stderr();
    }

    // Runs <system folder>/<program> with `arguments`; the exit code.
    int Run(const std::string& program, const std::vector<std::string>& arguments,
            std::string* output = nullptr) {
        TestProcess child(platform::JoinPath(platform::SystemFolder(), program), arguments);
        std::optional<int> code = child.Wait(std::chrono::seconds(20));
        if (output != nullptr) {
            *output = child.Stdout() + child.Stderr();
        }
        // Returns -1 when the child has not exited within 20 seconds, so a hang fails any
        // exit-code check instead of passing. Stdout and stderr are joined into one text.
        return code.value_or(-1);
    }

    TempMachine root_;
};

// Each program must exist both with and without the .exe suffix, and the initialised machine lists
// two adapters.
TEST_F(SystemProgramTest, InitInstallsEveryName) {
    for (const char* name : {"cmd.exe", "netsh.exe", "route.exe", "ipconfig.exe", "cmd", "netsh",
                             "route", "ipconfig"}) {
        EXPECT_TRUE(std::filesystem::exists(platform::JoinPath(platform::SystemFolder(), name)))
            << name;
    }
    EXPECT_EQ(platform::ListAdapters()->size(), 2u);
}

// Cmd /C passes the named program's exit code and text through. Deleting a route that is absent
// gives 1 and "Element not found". A DNS flush is counted once in the machine state. An unknown
// program gives 1 with cmd's not-recognized message.
TEST_F(SystemProgramTest, CmdRunsTheNamedProgramWithItsExitCode) {
    std::string output;
    EXPECT_EQ(Run("cmd.exe",
                  {"/C", "route", "ADD", "5.5.5.5", "MASK", "255.255.255.255", "192.168.1.1",
                   "METRIC", "1"},
                  &output),
              0)
        << output;
    EXPECT_EQ(Run("cmd.exe", {"/C", "route", "DELETE", "6.6.6.6"}, &output), 1);
    EXPECT_NE(output.find("Element not found"), std::string::npos) << output;
    EXPECT_EQ(Run("cmd.exe", {"/C", "ipconfig", "/flushdns"}), 0);
    EXPECT_EQ(platform::winsim::ReadMachine().resolverFlushes, 1u);
    EXPECT_EQ(Run("cmd.exe", {"/C", "xray-missing", "-version"}, &output), 1);
    EXPECT_NE(output.find("'xray-missing' is not recognized as an internal or external command"),
              std::string::npos)
        << output;
}

TEST_F(SystemProgramTest, NetshTakesAQuotedAdapterName) {
    // The process sees the arguments as the C runtime splits
    // name="Wi-Fi" into name=Wi-Fi.
    EXPECT_EQ(Run("netsh.exe", {"interface", "ipv4", "set", "dns", "name=Wi-Fi", "static",
                                "127.0.0.1", "primary", "validate=no"}),
              0);
    EXPECT_EQ(platform::ListAdapters()->at(1).ipv4DnsServers,
              std::vector<platform::Ipv4Address>{0x7F000001});
    // A name that matches no adapter makes netsh exit with 1.
    EXPECT_EQ(Run("netsh", {"interface", "ipv4", "set", "dns", "name=Wi-Fi 7", "dhcp"}), 1);
}

}  // namespace
}  // namespace tarnvel::testing
