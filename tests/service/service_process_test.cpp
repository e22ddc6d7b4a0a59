// The real service binary, started as a user or a support engineer would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "log/log_paths.h"
#include "tests/support/temp_machine.h"
#include "tests/support/test_process.h"

namespace tarnvel {
namespace {

using testing::BinaryPath;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ReadFileOrEmpty;
using testing::TempMachine;
using testing::TestProcess;
using namespace std::chrono_literals;

std::string Service() {
    return BinaryPath("tarnvel_tunnel_service");
}

TEST(ServiceProcess, ConsoleModeInAnyLetterCaseRunsUntilEnter) {
    // The flag is matched in any letter case, and extra arguments after it are ignored.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--console"}, {"--CONSOLE", "ignored"}, {"--Console"}}) {
        TempMachine machine;
        TestProcess service(Service(), args);
        // ASSERT stops the test when the prompt never shows rather than writing to a process that
        // is not waiting.
        ASSERT_TRUE(service.WaitForStdout("Press Enter to stop...\n", 10s)) << service.Stdout();
        service.WriteStdin("\n");
        EXPECT_EQ(service.Wait(30s), 0);
        // Stdout holds exactly these two lines and nothing more.
        EXPECT_EQ(service.Stdout(),
                  "Tarnvel tunnel service (console mode)\nPress Enter to stop...\n");

        const std::string log = ReadFileOrEmpty(CurrentLogPath());
        EXPECT_THAT(log, HasSubstr(" TarnvelTunnel console mode\r\n"));
        // Console mode writes no session banner, no stop messages and no support file.
        EXPECT_THAT(log, Not(HasSubstr("session banner")));
        EXPECT_THAT(log, Not(HasSubstr("stopping tunnel")));
        EXPECT_FALSE(std::filesystem::exists(SupportFilePath()));
    }
}

TEST(ServiceProcess, StartedByHandWithoutConsoleExitsWith1063) {
    // Only "--console" selects console mode; no arguments, "console" and "-console" all take the
    // dispatcher path and fail.
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"console"}, {"-console"}}) {
        TempMachine machine;
        TestProcess service(Service(), args);
        // A POSIX exit status keeps the low 8 bits of 1063; the Windows build
        // returns it whole.
        EXPECT_EQ(service.Wait(30s), 1063 & 0xFF);
        EXPECT_THAT(ReadFileOrEmpty(CurrentLogPath()),
                    HasSubstr(" StartServiceCtrlDispatcher failed: 1063\r\n"));
    }
}

// The emulated SCM's status file, read whole so the test can compare the full sequence of reports.
std::string ReadStatusRecord(const TempMachine& machine) {
    return ReadFileOrEmpty(machine.Path("scm/TarnvelTunnel.status"));
}

TEST(ServiceProcess, StartedAsServiceReportsItsStatesAndStopsOnControl) {
    struct Case {
        int signal;
        const char* control;
    };
    for (const Case c : {Case{SIGTERM, "stop"}, Case{SIGUSR1, "pre-shutdown"}}) {
        SCOPED_TRACE(c.control);
        TempMachine machine;
        // The environment variable makes the process run as if the SCM had started it.
        TestProcess service(Service(), {}, {"TARNVEL_WINSIM_SCM=1"});
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // Polls every 20 ms for up to 20 s for the running record; on timeout the signal is still
        // sent, and the exact comparison below fails.
        while (ReadStatusRecord(machine).find("4 257 0 0\n") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        // Per the case labels, SIGTERM delivers stop and SIGUSR1 delivers pre-shutdown.
        service.Kill(c.signal);
        EXPECT_EQ(service.Wait(30s), 0);
        // Both controls give the same five records, in order.
        EXPECT_EQ(ReadStatusRecord(machine),
                  "2 0 0 3000\n4 257 0 0\n3 257 0 45000\n3 257 0 45000\n1 257 0 0\n");
        const std::string log = ReadFileOrEmpty(CurrentLogPath());
        EXPECT_THAT(log, HasSubstr(" TarnvelTunnel service starting\r\n"));
        EXPECT_THAT(log, HasSubstr(" TarnvelTunnel: stopping tunnel\r\n"));
        EXPECT_THAT(log, HasSubstr(" TarnvelTunnel: stopped\r\n"));
    }
}

TEST(ServiceProcess, UnwritableLogFolderDoesNotStopTheService) {
    TempMachine machine;
    std::filesystem::create_directories(LogDataFolder());
    // A regular file at the logs folder path blocks its creation; the service must still prompt
    // and exit 0.
    std::ofstream(LogsFolder()) << "blocked";
    TestProcess service(Service(), {"--console"});
    ASSERT_TRUE(service.WaitForStdout("Press Enter to stop...\n", 10s));
    service.WriteStdin("\n");
    EXPECT_EQ(service.Wait(30s), 0);
}

TEST(ServiceProcess, DamagedMachineStateIsLoggedAndReplaced) {
    TempMachine machine;
    std::filesystem::create_directories(machine.Path("winsim"));
    // A state file that does not parse must be logged, kept as machine.state.damaged and replaced,
    // and the service must still run.
    std::ofstream(machine.Path("winsim/machine.state")) << "not a machine\n";
    TestProcess service(Service(), {"--console"});
    ASSERT_TRUE(service.WaitForStdout("Press Enter to stop...\n", 10s));
    service.WriteStdin("\n");
    EXPECT_EQ(service.Wait(30s), 0);
    EXPECT_THAT(ReadFileOrEmpty(CurrentLogPath()),
                HasSubstr(" winsim: the machine state file was damaged"));
    EXPECT_TRUE(std::filesystem::exists(machine.Path("winsim/machine.state.damaged")));
}

}  // namespace
}  // namespace tarnvel
