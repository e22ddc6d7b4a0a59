/*
 * Tests how shell commands are launched hidden. It first checks the pure choice of how each
 * command is started, then does real runs on the emulated machine. In those runs a small probe
 * program exits with the code, and after the delay, that its two arguments name. Each run case
 * clears the log folder first, so the tunnel log text holds only that run's lines. A bare
 * temporary machine without the winsim init shows what happens when the interpreter itself cannot
 * be started.
 */
#include "vpn/hidden_command.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/paths.h"
#include "tests/support/temp_machine.h"
#include "tests/support/test_process.h"
#include "tests/vpn/children_fixtures.h"

namespace tarnvel {
namespace {

using testing::TempMachine;
using testing::TunnelLogText;

// Only text that begins with the lowercase bytes netsh is started as netsh.exe from the given
// system folder, with the command line unchanged; even netshx qualifies. NETSH, nets and other
// commands are wrapped as cmd.exe /C with an empty application name.
TEST(HiddenCommand, ChoosesNetshDirectlyOnlyForTheExactPrefix) {
    struct Case {
        std::string command;
        bool direct;
        std::string commandLine;
    };
    const std::string system = "C:\\Windows\\System32";
    const std::vector<Case> cases = {
        {"netsh interface ipv4 set dns name=\"Wi-Fi\" static 127.0.0.1", true,
         "netsh interface ipv4 set dns name=\"Wi-Fi\" static 127.0.0.1"},
        {"netsh", true, "netsh"},
        {"netshx & del *", true, "netshx & del *"},
        {"NETSH interface show", false, "cmd.exe /C NETSH interface show"},
        {"nets", false, "cmd.exe /C nets"},
        {"ipconfig /flushdns", false, "cmd.exe /C ipconfig /flushdns"},
        {"route ADD 1.2.3.4 MASK 255.255.255.255 192.168.1.1 METRIC 1", false,
         "cmd.exe /C route ADD 1.2.3.4 MASK 255.255.255.255 192.168.1.1 METRIC 1"},
    };
    for (const Case& c : cases) {
        const HiddenCommandLaunch launch = ChooseHiddenCommandLaunch(c.command, system);
        EXPECT_EQ(launch.applicationName,
                  c.direct ? platform::JoinPath(system, "netsh.exe") : std::string())
            << c.command;
        EXPECT_EQ(launch.commandLine, c.commandLine) << c.command;
    }
}

class HiddenCommandRun : public ::testing::Test {
  protected:
    // Each test first initialises the emulated machine through the winsim tool; init must exit 0
    // within 30 seconds or the test stops there.
    void SetUp() override {
        testing::TestProcess init(testing::BinaryPath("tarnvel-winsim"), {"init"});
        ASSERT_EQ(init.Wait(std::chrono::seconds(30)), 0) << init.Stderr();
        // A program the emulated cmd can start, with the exit code and delay
        // its arguments ask for.
        testing::WriteScript(platform::JoinPath(platform::SystemFolder(), "probe.exe"),
                             "sleep \"$2\"\nexit \"$1\"");
    }
    TempMachine machine_;
};

TEST_F(HiddenCommandRun, ExitCodesAndTheLogFlag) {
    struct Case {
        std::string command;
        bool logFlag;
        bool result;
        std::string logLine;  // empty: no line at all
    };
    // A zero exit returns true and never logs. A nonzero exit returns false and writes a CMD exit
    // line only when the log flag is set, e.g. exit 200 logs "CMD exit=200: probe.exe 200 0".
    const std::vector<Case> cases = {
        {"probe.exe 0 0", true, true, ""},
        {"probe.exe 1 0", false, false, ""},
        {"probe.exe 1 0", true, false, "CMD exit=1: probe.exe 1 0"},
        {"probe.exe 200 0", true, false, "CMD exit=200: probe.exe 200 0"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(machine_.Path("ProgramData/Tarnvel/logs"));
        EXPECT_EQ(RunHiddenCommand(c.command, 10000, c.logFlag), c.result) << c.command;
        const std::string log = TunnelLogText();
        if (c.logLine.empty()) {
            EXPECT_EQ(log, "") << c.command;
        } else {
            EXPECT_NE(log.find(c.logLine + "\r\n"), std::string::npos) << log;
        }
    }
}

TEST_F(HiddenCommandRun, TimeOutKillsTheChildAndLogsBothLines) {
    // The probe sleeps 30 seconds against a 300 ms limit, so the child is killed. The timeout line
    // is logged first, and the exit line written after the kill reports code 1.
    EXPECT_FALSE(RunHiddenCommand("probe.exe 0 30", 300, true));
    const std::string log = TunnelLogText();
    const size_t timeout = log.find("CMD timeout: probe.exe 0 30\r\n");
    ASSERT_NE(timeout, std::string::npos) << log;
    EXPECT_NE(log.find("CMD exit=1: probe.exe 0 30\r\n", timeout), std::string::npos) << log;
}

TEST_F(HiddenCommandRun, MissingProgramThroughCmdFailsWithItsExitCode) {
    // cmd itself starts, so a missing program shows up as a nonzero exit from cmd rather than as a
    // spawn failure.
    EXPECT_FALSE(RunHiddenCommand("no-such-program.exe /x", 10000, true));
    const std::string log = TunnelLogText();
    EXPECT_NE(log.find("CMD exit="), std::string::npos) << log;
    EXPECT_EQ(log.find("CMD exit=0:"), std::string::npos) << log;
    EXPECT_EQ(log.find("CMD spawn fail"), std::string::npos) << log;
}

TEST(HiddenCommandSpawn, MissingInterpreterIsASpawnFailure) {
    TempMachine machine;  // no system programs installed
    testing::StderrCapture stderrText;
    // With no system programs the interpreter cannot be started. Error code 2 is logged to the
    // tunnel log even though the log flag is off, and to stderr with its own prefix.
    EXPECT_FALSE(RunHiddenCommand("ipconfig /flushdns", 1000, false));
    EXPECT_NE(TunnelLogText().find("CMD spawn fail (2): ipconfig /flushdns\r\n"),
              std::string::npos);
    EXPECT_NE(stderrText.Text().find("RunHiddenCommand failed (2): ipconfig /flushdns\n"),
              std::string::npos);
}

}  // namespace
}  // namespace tarnvel
