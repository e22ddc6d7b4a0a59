// The real named pipe of the win64 service under Wine: requests from a raw
// Win32 client and from tarnvelctl.exe, the read limits, the length limit and
// a process squatting on the pipe name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "tests/wine/installed_service.h"

namespace tarnvel::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// Windows refuses a first instance of a taken name with 5 and the service
// logs it as squatted; Wine answers 231 (all instances busy) for a squatter
// that allows one instance, so only the failing attempts are counted here.
const std::string kCreateFailedLine = " CreateNamedPipe failed: ";

// The pipe drivers are installed once per suite. Each test starts with an empty log and its own
// console service, which TearDown stops by destroying it.
class PipeUnderWine : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        InstallIntoPrefix({"raw_pipe_client.exe", "pipe_squatter.exe"});
    }
    void SetUp() override {
        ClearServiceLog();
        service_ = std::make_unique<ConsoleServiceUnderWine>();
        ASSERT_TRUE(service_->ready()) << service_->output();
    }
    void TearDown() override { service_.reset(); }

    // Runs raw_pipe_client.exe with the given steps: "word:<n>" values, "text:" payload bytes and
    // a final "read". Its output is "reply:<text>" or "closed".
    static WineRun Raw(const std::vector<std::string>& steps) {
        return RunInPrefix(std::string(kInstallFolder) + "\\raw_pipe_client.exe", steps);
    }

    std::unique_ptr<ConsoleServiceUnderWine> service_;
};

TEST_F(PipeUnderWine, CommandsAndTheirReplies) {
    struct Case {
        std::vector<std::string> steps;
        std::string reply;
        std::string logLine;  // empty: the request adds no line of the pipe server
    };
    const std::string invalid =
        "reply:ERR:Invalid VPN configuration. The server config could not be parsed.\n";
    // Each request is a command word followed by a payload length word. In the last case,
    // "0\nhello" is exactly the 7 bytes that "word:7" announces, so the server reads a full
    // payload and rejects it as an unparsable config.
    const Case cases[] = {
        {{"word:1", "word:0", "read"}, "reply:OK\n", "IPC ping"},
        {{"word:4", "word:0", "read"}, "reply:OK running=0 tunnel=0 up=0 down=0\n", ""},
        {{"word:7", "word:0", "read"},
         "reply:ERR:Unknown command.\n",
         "IPC server command 7 received"},
        {{"word:2", "word:0", "read"},
         "reply:ERR:Missing VPN config.\n",
         "IPC start failed: missing config"},
        {{"word:2", "word:7", "text:0\nhello", "read"}, invalid, "IPC start (payload bytes=7)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const std::string before = ServiceLog();
        const WineRun run = Raw(c.steps);
        EXPECT_EQ(run.out, c.reply);
        // Only the text appended during this case is checked. A case with an empty logLine must
        // add no " IPC" text at all, which includes the ping and received-command lines.
        const std::string added = ServiceLog().substr(before.size());
        if (c.logLine.empty()) {
            EXPECT_THAT(added, Not(HasSubstr(" IPC")));
        } else {
            // The leading space and trailing CR LF make the expected text match a whole log
            // message rather than part of a longer one.
            EXPECT_THAT(added, HasSubstr(" " + c.logLine + "\r\n"));
        }
    }
}

TEST_F(PipeUnderWine, TarnvelctlExeTalksToTheService) {
    const std::string ctl = std::string(kInstallFolder) + "\\tarnvelctl.exe";
    const WineRun ping = RunInPrefix(ctl, {"ping"});
    EXPECT_EQ(ping.exitCode, 0) << ping.err;
    EXPECT_EQ(ping.out, "OK\r\n");
    const WineRun status = RunInPrefix(ctl, {"--json", "status"});
    EXPECT_EQ(status.exitCode, 0) << status.err;
    EXPECT_EQ(status.out,
              "{\"ok\":true,\"running\":false,\"tunnel\":false,\"up\":0,\"down\":0}\r\n");
}

// 16777217 is 2^24 + 1. The server drops the connection without a reply, and regex_match over the
// appended text requires that the command-received line is the only line added.
TEST_F(PipeUnderWine, OversizedLengthIsClosedWithoutReplyOrLogLine) {
    const std::string before = ServiceLog();
    EXPECT_EQ(Raw({"word:2", "word:16777217", "read"}).out, "closed\n");
    EXPECT_TRUE(std::regex_match(ServiceLog().substr(before.size()),
                                 std::regex(R"([0-9: -]+ IPC server command 2 received\r\n)")))
        << ServiceLog();
    // The server goes on serving.
    EXPECT_EQ(Raw({"word:1", "word:0", "read"}).out, "reply:OK\n");
}

TEST_F(PipeUnderWine, SilentClientsAreDroppedAfterTheReadLimits) {
    struct Case {
        std::vector<std::string> steps;
        std::string logLine;
    };
    // The three cases go silent at different points: before any command (the 1500 ms limit), after
    // a command without its length, and after 3 of 10 announced payload bytes ("0\n{" is 3 bytes).
    // The last two hit the 8000 ms limit.
    const Case cases[] = {
        {{"read"}, " IPC: ReadExact timed out after 1500ms\r\n"},
        {{"word:1", "read"}, " IPC: ReadExact timed out after 8000ms\r\n"},
        {{"word:2", "word:10", "text:0\n{", "read"}, " IPC: ReadExact timed out after 8000ms\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logLine);
        const std::string before = ServiceLog();
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(Raw(c.steps).out, "closed\n");
        // 1400 ms sits just under the shortest limit of 1500 ms, which leaves room for timing
        // jitter while still showing that the drop was not immediate.
        EXPECT_GE(std::chrono::steady_clock::now() - started, 1400ms);
        EXPECT_THAT(ServiceLog().substr(before.size()), HasSubstr(c.logLine));
    }
}

// The search restarts one character after each hit, so overlapping occurrences count: "aa" occurs
// twice in "aaa". An empty part is found at every position, which gives text.size() + 1.
int CountOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The squatter takes the pipe name before the service starts. The inner block then destroys the
// service before the test ends, and the squatter has already been released and has exited by that
// point.
TEST(PipeSquattedUnderWine, ServiceWaitsForTheNameAndServesOnceItIsFree) {
    auto& wine = WinePrefix::Shared();
    const std::string folder = InstallIntoPrefix({"raw_pipe_client.exe", "pipe_squatter.exe"});
    ClearServiceLog();
    auto squatter = wine.Start(folder + "\\pipe_squatter.exe", {});
    ASSERT_TRUE(squatter->WaitForStdout("squatting\n", 60s)) << squatter->Stdout();
    {
        ConsoleServiceUnderWine service;
        ASSERT_TRUE(service.ready()) << service.output();
        std::this_thread::sleep_for(2500ms);
        // Each CreateNamedPipe failure line is one retry. At one attempt every 500 ms, 2.5 s gives
        // about five, and the 3 to 8 window allows for start-up delay without accepting a busy
        // loop.
        const int squatted = CountOf(ServiceLog(), kCreateFailedLine);
        // One attempt every 500 ms: about five in 2.5 s, never a busy loop.
        EXPECT_GE(squatted, 3) << ServiceLog();
        EXPECT_LE(squatted, 8) << ServiceLog();

        // Enter releases the squatter, which must exit with 0 before the ping. A reply then shows
        // that the service went on to take the freed name.
        squatter->WriteStdin("\n");
        EXPECT_EQ(squatter->Wait(30s), 0);
        const WineRun ping =
            RunInPrefix(folder + "\\raw_pipe_client.exe", {"word:1", "word:0", "read"});
        EXPECT_EQ(ping.out, "reply:OK\n");
        EXPECT_THAT(ServiceLog(), HasSubstr(" IPC ping\r\n"));
    }
}

}  // namespace
}  // namespace tarnvel::testing
