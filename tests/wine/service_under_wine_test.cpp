// The service executable of the win64 build under Wine: console mode, the
// dispatcher failure, and a real start and stop through the service control
// manager.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "tests/support/expected_support_file.h"
#include "tests/support/temp_machine.h"
#include "tests/wine/wine_prefix.h"

namespace tarnvel::testing {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

const char kLogPath[] = "C:\\ProgramData\\Tarnvel\\logs\\tunnel.log";
const char kSupportPath[] = "C:\\ProgramData\\Tarnvel\\SUPPORT.txt";

std::string ServiceExe() {
    return WinePrefix::Win64Binary("tarnvel_tunnel_service.exe");
}

// The same file as seen from Windows, on Wine's Z: drive.
std::string WindowsPathOf(const std::string& hostPath) {
    std::string path = "Z:" + std::filesystem::absolute(hostPath).string();
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
    return path;
}

std::string Log() {
    return ReadFileOrEmpty(WinePrefix::Shared().HostPath(kLogPath));
}

void ClearLog() {
    std::filesystem::remove(WinePrefix::Shared().HostPath(kLogPath));
    std::filesystem::remove(WinePrefix::Shared().HostPath(kSupportPath));
}

// True when every line of `log` is "<date> <time> <text>" ending in CR LF and
// lines matching `expected` (regular expressions of the text) appear in that
// order, the first of them as the log's first line. Lines of other
// subsystems may come in between.
bool LinesInOrder(const std::string& log, const std::vector<std::string>& expected) {
    const std::regex line(R"((\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}) ([^\r\n]*)\r\n)");
    std::size_t next = 0;
    std::size_t position = 0;
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
        if (static_cast<std::size_t>(it->position()) != position) {
            return false;
        }
        position += it->length();
        const bool matches =
            next < expected.size() && std::regex_match((*it)[2].str(), std::regex(expected[next]));
        if (matches) {
            ++next;
        } else if (position == static_cast<std::size_t>(it->length())) {
            return false;
        }
    }
    return position == log.size() && next == expected.size();
}

TEST(ServiceUnderWine, ConsoleModeRunsUntilEnterAndLogsWithCrLf) {
    auto& wine = WinePrefix::Shared();
    ClearLog();
    auto service = wine.Start(ServiceExe(), {"--console"});
    ASSERT_TRUE(service->WaitForStdout("Press Enter to stop...", 60s)) << service->Stdout();
    service->WriteStdin("\n");
    EXPECT_EQ(service->Wait(60s), 0);
    EXPECT_EQ(service->Stdout(),
              "Tarnvel tunnel service (console mode)\r\nPress Enter to stop...\r\n");
    EXPECT_TRUE(LinesInOrder(Log(), {"TarnvelTunnel console mode"})) << Log();
    EXPECT_FALSE(std::filesystem::exists(wine.HostPath(kSupportPath)));
}

TEST(ServiceUnderWine, StartedByHandExitsWith1063) {
    auto& wine = WinePrefix::Shared();
    ClearLog();
    // Wine's own exit status keeps 8 bits; cmd.exe sees the whole Windows code.
    std::string output;
    wine.Run("cmd", {"/c", WindowsPathOf(ServiceExe()) + " & echo EXIT=%ERRORLEVEL%"}, &output);
    EXPECT_THAT(output, HasSubstr("EXIT=1063"));
    EXPECT_THAT(Log(), HasSubstr(" StartServiceCtrlDispatcher failed: 1063\r\n"));
}

std::string QueryState(const WinePrefix& wine) {
    std::string output;
    wine.Run("sc", {"query", "TarnvelTunnel"}, &output);
    std::smatch match;
    if (std::regex_search(output, match, std::regex(R"(STATE\s*:\s*(\d+))"))) {
        return match[1];
    }
    return "";
}

bool WaitForState(const WinePrefix& wine, const std::string& state) {
    for (int i = 0; i < 60; ++i) {
        if (QueryState(wine) == state) {
            return true;
        }
        std::this_thread::sleep_for(500ms);
    }
    return false;
}

TEST(ServiceUnderWine, StartedAndStoppedByTheServiceControlManager) {
    auto& wine = WinePrefix::Shared();
    ClearLog();
    wine.KeepAlive();
    ASSERT_EQ(wine.Run("sc", {"create", "TarnvelTunnel", "binPath=", WindowsPathOf(ServiceExe())}),
              0);
    ASSERT_EQ(wine.Run("sc", {"start", "TarnvelTunnel"}), 0);
    ASSERT_TRUE(WaitForState(wine, "4")) << "never reported running";
    (void)wine.Run("sc", {"stop", "TarnvelTunnel"});
    ASSERT_TRUE(WaitForState(wine, "1")) << "never reported stopped";
    (void)wine.Run("sc", {"delete", "TarnvelTunnel"});

    EXPECT_TRUE(LinesInOrder(
        Log(), {"TarnvelTunnel service starting",
                R"(=== session banner role=tunnel_service os=Windows \d+\.\d+\.\d+ pid=\d+ ===)",
                "Support: if something fails, .*", "TarnvelTunnel: stopping tunnel",
                "TarnvelTunnel: stopped"}))
        << Log();
    EXPECT_EQ(ReadFileOrEmpty(wine.HostPath(kSupportPath)), kExpectedSupportFile);
}

}  // namespace
}  // namespace tarnvel::testing
