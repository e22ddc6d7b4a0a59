// The product's hidden-command runner under Wine, through Wine's own
// cmd.exe: exit codes, logged unsigned, and the kill of a command that
// overruns its time limit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/wine/installed_service.h"

namespace tarnvel::testing {
namespace {

using ::testing::HasSubstr;

// A folder without spaces, so the commands need no quoting.
const std::string kDriver = "C:\\TarnvelTest\\hidden_command_driver.exe";

// Result of one RunHidden call: ok and elapsedMs come from the driver's "result=<0|1> ms=<n>"
// line, and logAdded is the text the service log gained during the run.
struct Outcome {
    bool ok = false;
    long elapsedMs = 0;
    std::string logAdded;
};

// Snapshots the log, runs the driver's "run" verb with the limit and command, then parses its
// output; when the pattern is missing, the expectation fails and the outcome keeps ok false and 0
// ms. The log must not shrink during the run, since substr throws std::out_of_range when before is
// longer than the new log.
Outcome RunHidden(const std::string& command, std::uint32_t timeoutMs) {
    const std::string before = ServiceLog();
    const WineRun run = RunInPrefix(kDriver, {"run", std::to_string(timeoutMs), command});
    std::smatch match;
    Outcome outcome;
    EXPECT_TRUE(std::regex_search(run.out, match, std::regex(R"(result=([01]) ms=(\d+))")))
        << run.out << run.err;
    if (!match.empty()) {
        outcome.ok = match[1] == "1";
        outcome.elapsedMs = std::stol(match[2]);
    }
    outcome.logAdded = ServiceLog().substr(before.size());
    return outcome;
}

class HiddenCommandUnderWine : public ::testing::Test {
  protected:
    // Copies the driver into C:\TarnvelTest once for the suite, replacing any earlier copy.
    static void SetUpTestSuite() {
        const std::string folder = WinePrefix::Shared().HostPath("C:\\TarnvelTest");
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(Win64Driver("hidden_command_driver.exe"),
                                   folder + "/hidden_command_driver.exe",
                                   std::filesystem::copy_options::overwrite_existing);
    }
};

TEST_F(HiddenCommandUnderWine, ExitCodesThroughCmdExe) {
    struct Case {
        std::string command;
        bool ok;
        std::string logLine;  // empty: nothing logged
    };
    // "exit -1" is logged as 4294967295, which is -1 read as an unsigned 32-bit code (2^32 - 1).
    // An empty logLine means the log must gain nothing at all, not merely no CMD line.
    const Case cases[] = {
        {"exit 0", true, ""},
        {"exit 3", false, " CMD exit=3: exit 3\r\n"},
        {"exit -1", false, " CMD exit=4294967295: exit -1\r\n"},
        {"echo hidden>nul", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const Outcome outcome = RunHidden(c.command, 30000);
        EXPECT_EQ(outcome.ok, c.ok);
        if (c.logLine.empty()) {
            EXPECT_EQ(outcome.logAdded, "");
        } else {
            EXPECT_THAT(outcome.logAdded, HasSubstr(c.logLine));
        }
    }
}

TEST_F(HiddenCommandUnderWine, OverrunningCommandIsKilledAtItsLimit) {
    // The driver's own sleep verb outlasts the 1000 ms limit by far, so a result under 15000 ms
    // can only come from the kill at the limit.
    const std::string command = kDriver + " sleep 20000";
    const Outcome outcome = RunHidden(command, 1000);
    EXPECT_FALSE(outcome.ok);
    EXPECT_GE(outcome.elapsedMs, 900);
    EXPECT_LT(outcome.elapsedMs, 15000);  // far below the child's own 20 s
    EXPECT_THAT(outcome.logAdded, HasSubstr(" CMD timeout: " + command + "\r\n"));
}

}  // namespace
}  // namespace tarnvel::testing
