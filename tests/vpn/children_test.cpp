/*
 * Tests how the tunnel children, Xray and tun2socks, are launched, how their output is pumped, and
 * how liveness is checked and children released. Shell scripts stand in for the real binaries. The
 * Children fixture gives each test a fresh emulated machine and writes the scripts into its app
 * folder. StderrCapture shows what the service prints, and TunnelLogText shows what reaches the
 * tunnel log. Other tests cover the command lines, the tun2socks output filter, the folder and
 * name rules for killing stale children, and the sleep that a stop can interrupt.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/processes.h"
#include "tests/support/temp_machine.h"
#include "tests/support/test_process.h"
#include "tests/vpn/children_fixtures.h"
#include "vpn/child_launch.h"
#include "vpn/output_pumps.h"
#include "vpn/session_wait.h"
#include "vpn/stale_processes.h"

namespace tarnvel {
namespace {

using testing::TempMachine;
using testing::TunnelLogText;
using testing::WaitUntil;
using testing::WriteScript;

// Trailing CR and LF are stripped and blank chunks log nothing; chunks made only of info or debug
// JSON are dropped, but the spaced form "level": "info" is kept. The last chunk is built with an
// explicit length so its embedded NUL stays inside it, and only "kept" is expected.
TEST(OutputPumps, Tun2SocksFilter) {
    struct Case {
        std::string chunk;
        std::optional<std::string> logged;
    };
    const std::vector<Case> cases = {
        {"{\"level\":\"warn\",\"msg\":\"x\"}\r\n", "{\"level\":\"warn\",\"msg\":\"x\"}"},
        {"first\nsecond\n\r\n", "first\nsecond"},
        {"\r\n\n", std::nullopt},
        {"", std::nullopt},
        {"{\"level\":\"warn\"}\n{\"level\":\"info\",\"msg\":\"y\"}\n", std::nullopt},
        {"{\"level\":\"debug\"}", std::nullopt},
        {"{\"level\": \"info\"}", "{\"level\": \"info\"}"},
        {std::string("kept\n\0{\"level\":\"info\"}", 23), "kept"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FilterTun2SocksOutput(c.chunk), c.logged) << c.chunk;
    }
}

TEST(ChildLaunch, CommandLines) {
    EXPECT_EQ(XrayRunCommandLine("C:\\Program Files\\Tarnvel\\xray.exe",
                                 "C:\\Windows\\Temp\\vpn_config_active.json"),
              "\"C:\\Program Files\\Tarnvel\\xray.exe\" -config "
              "\"C:\\Windows\\Temp\\vpn_config_active.json\"");
    EXPECT_EQ(Tun2SocksCommandLine("C:\\Tarnvel\\tun2socks.exe", 10807),
              "\"C:\\Tarnvel\\tun2socks.exe\" -device tun://Tarnvel -proxy "
              "socks5://127.0.0.1:10807 -loglevel warn");
    EXPECT_EQ(ExecutableFolder("C:\\a b\\xray.exe"), "C:\\a b");
    EXPECT_EQ(ExecutableFolder("/opt/t/xray.exe"), "/opt/t");
    EXPECT_EQ(ExecutableFolder("xray.exe"), "");
}

class Children : public ::testing::Test {
  protected:
    // Scripts live in the machine's app folder, which the PumpsDrainMegabytes test expects as the
    // child's working directory.
    std::string Script(const std::string& name, const std::string& body) {
        const std::string path = machine_.Path("app/" + name);
        WriteScript(path, body);
        return path;
    }
    TempMachine machine_;
};

TEST_F(Children, PumpsDrainMegabytesWithoutBlockingTheChild) {
    testing::StderrCapture captured;
    // 4 MiB on each stream, far more than a pipe holds, then a marker file.
    const std::string xray = Script(
        "xray.exe",
        "head -c 4194304 /dev/zero | tr '\\0' o\nhead -c 4194304 /dev/zero | tr '\\0' e >&2\n"
        "pwd > \"$0.cwd\"\necho \"$2\" > \"$0.args\"");
    std::unique_ptr<ChildProcess> child;
    // The script records its working folder and its $2; $1 is -config, so $2 must be the config
    // path.
    ASSERT_TRUE(LaunchXray(child, xray, "/staged/config.json"));
    ASSERT_TRUE(child->process->WaitForExit(60000));
    EXPECT_EQ(child->process->ExitCode(), 0u);
    EXPECT_FALSE(child->stdoutRead.has_value());  // owned by the pumps
    EXPECT_EQ(testing::ReadFileOrEmpty(xray + ".cwd"), machine_.Path("app") + "\n");
    EXPECT_EQ(testing::ReadFileOrEmpty(xray + ".args"), "/staged/config.json\n");
    // 8 MiB is the two 4 MiB streams together, so reaching it means the pumps copied all of both
    // streams to standard error.
    EXPECT_TRUE(WaitUntil([&] { return captured.Text().size() >= 8u * 1024 * 1024; }));
    const std::string text = captured.Text();
    // Only the first prefix is checked, because the two streams interleave in any order.
    EXPECT_EQ(text.rfind("[Xray stdout] ", 0) == 0 || text.rfind("[Xray stderr] ", 0) == 0, true);
    EXPECT_EQ(TunnelLogText().find("Xray"), std::string::npos);  // Xray never reaches the log
}

TEST_F(Children, Tun2SocksOutputIsFilteredIntoTheLog) {
    testing::StderrCapture captured;
    // The info line must be dropped and the warn line kept; the sleeps keep the writes apart in
    // time.
    const std::string tun2socks =
        Script("tun2socks.exe",
               "echo '{\"level\":\"info\",\"msg\":\"noise\"}' >&2\nsleep 0.2\n"
               "echo '{\"level\":\"warn\",\"msg\":\"udp blocked\"}' >&2\nsleep 0.2\necho \"$@\"");
    std::unique_ptr<ChildProcess> child;
    ASSERT_TRUE(LaunchTun2Socks(child, tun2socks, 10807));
    ASSERT_TRUE(child->process->WaitForExit(10000));
    // The child can exit before its output reaches the log, so the test polls for the echoed
    // command line.
    EXPECT_TRUE(WaitUntil([] {
        return TunnelLogText().find("[tun2socks stdout] -device tun://Tarnvel") !=
               std::string::npos;
    }));
    const std::string log = TunnelLogText();
    EXPECT_NE(log.find("[tun2socks stderr] {\"level\":\"warn\",\"msg\":\"udp blocked\"}\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[tun2socks stdout] -device tun://Tarnvel -proxy socks5://127.0.0.1:10807 "
                       "-loglevel warn\r\n"),
              std::string::npos)
        << log;
    // Info-level JSON never reaches the log.
    EXPECT_EQ(log.find("noise"), std::string::npos);
    const std::string text = captured.Text();
    EXPECT_NE(text.find("VPN Service: Starting Tun2Socks with command: \"" + tun2socks +
                        "\" -device tun://Tarnvel"),
              std::string::npos);
    // Standard error gets the service's start messages, and the warn line is printed there with
    // the prefix "Tun2Socks" rather than the log's "tun2socks".
    EXPECT_NE(text.find("VPN Service: Tun2Socks process started successfully (PID: "),
              std::string::npos);
    EXPECT_NE(text.find("[Tun2Socks stderr] {\"level\":\"warn\""), std::string::npos);
}

TEST_F(Children, FailedLaunchLeavesAnEmptyRecordAndExplains) {
    testing::StderrCapture captured;
    std::unique_ptr<ChildProcess> child;
    // A missing executable still fills the slot with a record that has no process, so callers can
    // inspect it without a null check.
    EXPECT_FALSE(LaunchTun2Socks(child, machine_.Path("app/missing.exe"), 10807));
    ASSERT_NE(child, nullptr);
    EXPECT_FALSE(child->process.has_value());
    EXPECT_FALSE(IsChildAlive(child.get()));
    EXPECT_NE(captured.Text().find("VPN Service: Failed to launch tun2socks. Error code: 2\n"
                                   "VPN Service: Make sure the application is running as "
                                   "Administrator!\n"),
              std::string::npos);
}

TEST_F(Children, AliveChecksAndReleases) {
    EXPECT_FALSE(IsChildAlive(nullptr));
    // A null pointer and a default record with no process both count as not alive.
    ChildProcess empty;
    EXPECT_FALSE(IsChildAlive(&empty));

    std::unique_ptr<ChildProcess> quick;
    ASSERT_TRUE(LaunchXray(quick, Script("exit3.exe", "exit 3"), "c.json"));
    EXPECT_TRUE(WaitUntil([&] { return !IsChildAlive(quick.get()); }));
    // The script's exit code 3 is reported unchanged once the child is no longer alive.
    EXPECT_EQ(quick->process->ExitCode(), 3u);

    // Gentle: a child that ends by itself within 1500 ms keeps its own code.
    std::unique_ptr<ChildProcess> polite;
    ASSERT_TRUE(LaunchXray(polite, Script("polite.exe", "sleep 0.3\nexit 7"), "c.json"));
    GentleRelease(*polite);
    // After release the record no longer holds a process.
    EXPECT_FALSE(polite->process.has_value());

    // Gentle on a child that hangs: terminated after the wait.
    std::unique_ptr<ChildProcess> stubborn;
    ASSERT_TRUE(LaunchXray(stubborn, Script("stubborn.exe", "exec sleep 60"), "c.json"));
    const std::uint32_t pid = stubborn->process->pid();
    // Destroying the record releases the child; its /proc entry's exe link is gone once the
    // process has ended.
    stubborn.reset();
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid) + "/exe"));

    // Forced: ends at once.
    std::unique_ptr<ChildProcess> forced;
    ASSERT_TRUE(LaunchXray(forced, Script("forced.exe", "exec sleep 60"), "c.json"));
    EXPECT_TRUE(IsChildAlive(forced.get()));
    ForceRelease(*forced);
    EXPECT_FALSE(forced->process.has_value());
    EXPECT_FALSE(IsChildAlive(forced.get()));
}

TEST_F(Children, ChildThatClosesItsPipesButKeepsRunning) {
    std::unique_ptr<ChildProcess> child;
    // The script closes its stdout and stderr and keeps running, so the pumps reach end of file
    // while the process lives; liveness must come from the process, not the pipes.
    ASSERT_TRUE(
        LaunchTun2Socks(child, Script("tun2socks.exe", "exec >&- 2>&-\nexec sleep 60"), 10807));
    // The pause gives the pumps time to reach end of file before the liveness check.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(IsChildAlive(child.get()));
    ForceRelease(*child);
    EXPECT_FALSE(IsChildAlive(child.get()));
}

TEST_F(Children, NewLaunchReleasesThePreviousChild) {
    std::unique_ptr<ChildProcess> slot;
    ASSERT_TRUE(LaunchXray(slot, Script("first.exe", "exec sleep 60"), "c.json"));
    const std::uint32_t first = slot->process->pid();
    // Launching into an occupied slot must end the first child before the second is stored, as the
    // /proc check below shows.
    ASSERT_TRUE(LaunchXray(slot, Script("second.exe", "exec sleep 60"), "c.json"));
    EXPECT_NE(slot->process->pid(), first);
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(first) + "/exe"));
    ForceRelease(*slot);
}

TEST(StaleProcesses, OnlyCopiesUnderTheServiceFolderAreKilled) {
    TempMachine machine;
    // Copies of /bin/sleep under chosen names and folders give real processes whose executable
    // paths the killer inspects.
    const auto copy = [&](const std::string& relative) {
        const std::string path = machine.Path(relative);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::filesystem::copy_file("/bin/sleep", path);
        return path;
    };
    testing::TestProcess inSubfolder(copy("Service/tools/TUN2SOCKS.EXE"), {"60"});
    testing::TestProcess inFolder(copy("Service/xray.exe"), {"60"});
    testing::TestProcess elsewhere(copy("Other/xray.exe"), {"60"});
    testing::TestProcess otherName(copy("Service/helper.exe"), {"60"});
    // Waits until /proc shows the copied binaries as the processes' executables, so the killer
    // sees their final paths.
    ASSERT_TRUE(WaitUntil([&] {
        return std::filesystem::exists("/proc/" + std::to_string(otherName.pid()) + "/exe") &&
               std::filesystem::read_symlink("/proc/" + std::to_string(inSubfolder.pid()) + "/exe")
                       .filename() == "TUN2SOCKS.EXE";
    }));

    // The folder as the service would see it, in another letter case.
    std::string folder = machine.Path("SERVICE/");
    // 2 counts the xray.exe and TUN2SOCKS.EXE under Service, matched despite the SERVICE/ spelling
    // and the subfolder; Other/xray.exe is outside the folder and helper.exe fails the name rule.
    EXPECT_EQ(KillTunnelProcessesUnder(folder), 2u);
    EXPECT_TRUE(inSubfolder.Wait(std::chrono::seconds(5)).has_value());
    EXPECT_TRUE(inFolder.Wait(std::chrono::seconds(5)).has_value());
    // Short waits that time out show these two are still running; they are killed here so they do
    // not outlive the test.
    EXPECT_FALSE(elsewhere.Wait(std::chrono::milliseconds(100)).has_value());
    EXPECT_FALSE(otherName.Wait(std::chrono::milliseconds(100)).has_value());
    elsewhere.Kill(9);
    otherName.Kill(9);
}

TEST(StaleProcesses, NameRule) {
    // Letter case is ignored, but the name must be exactly xray.exe or tun2socks.exe; a missing
    // extension, an extra suffix, another name or an empty name fails.
    for (const char* name : {"xray.exe", "XRAY.EXE", "Tun2Socks.exe"}) {
        EXPECT_TRUE(IsTunnelChildName(name)) << name;
    }
    for (const char* name : {"xray", "xray.exe.bak", "tun2socks", "v2ray.exe", ""}) {
        EXPECT_FALSE(IsTunnelChildName(name)) << name;
    }
}

TEST(SessionWait, StopIsNoticedWithinASlice) {
    std::atomic<bool> running{true};
    // With running still true, zero, negative and short waits all return true.
    EXPECT_TRUE(SleepWhileRunning(running, 0));
    EXPECT_TRUE(SleepWhileRunning(running, -5));
    EXPECT_TRUE(SleepWhileRunning(running, 150));

    // The stopper clears the flag 50 ms into a 20 s wait, which must then return false well before
    // its limit.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        running = false;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SleepWhileRunning(running, 20000));
    // Generous bound: only catches a wait that ignores the stop.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    stopper.join();
    // Once running is false, even a short wait returns false.
    EXPECT_FALSE(SleepWhileRunning(running, 200));
}

}  // namespace
}  // namespace tarnvel
