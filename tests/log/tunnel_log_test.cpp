/*
 * Exercises WriteTunnelLog against a fresh TempMachine in each test. It checks the timestamp
 * prefix and CR LF framing of each line, and rotation into the previous log only once the current
 * file is already above the limit. It also covers the folder and file modes left by the ACL passes
 * and a silent loss when the folder cannot exist. The concurrency tests write from many threads
 * and from separate processes, then use SplitCrLfLines and ExpectWholeLines to prove that every
 * line arrives whole and exactly once.
 */
#include "log/tunnel_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "log/log_acls.h"
#include "log/log_paths.h"
#include "tests/support/temp_machine.h"
#include "tests/support/test_process.h"

namespace tarnvel {
namespace {

using testing::ReadFileOrEmpty;
using testing::TempMachine;

// Four digits, two, two, a space, then two, two, two and a trailing space: 20 characters in all,
// which is why the tests cut each line at substr(20) to reach the written text.
const std::string kTimestamp = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )";

std::vector<std::string> SplitCrLfLines(const std::string& content) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Each CR LF ends one line; the pair itself is dropped from the returned text.
    for (size_t end; (end = content.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(content.substr(start, end - start));
    }
    // Any bytes after the last CR LF are not returned, so a torn final line fails here instead of
    // vanishing quietly.
    EXPECT_EQ(start, content.size()) << "content does not end with CR LF";
    return lines;
}

// TempMachine starts without a logs folder, so this one write must create the folders as well as
// the file.
TEST(TunnelLog, FirstLineCreatesFoldersAndIsTimestampedWithCrLf) {
    TempMachine machine;
    ASSERT_FALSE(std::filesystem::exists(LogsFolder()));

    WriteTunnelLog("TarnvelTunnel service starting");

    const std::string content = ReadFileOrEmpty(CurrentLogPath());
    EXPECT_TRUE(
        std::regex_match(content, std::regex(kTimestamp + "TarnvelTunnel service starting\r\n")))
        << content;
}

TEST(TunnelLog, TextIsWrittenAsGivenWithLineFeedsAsCrLf) {
    struct Case {
        std::string text;
        std::string expectedAfterTimestamp;
    };
    // Each LF becomes CR LF, a CR already present is kept, and NUL and non-ASCII bytes pass
    // through unchanged. One CR LF is always appended, so "already\r\n" gives "already\r" + "\r\n"
    // + "\r\n".
    const std::vector<Case> cases = {
        {"plain", "plain\r\n"},
        {"two\nlines", "two\r\nlines\r\n"},
        {std::string("zero\0byte", 9), std::string("zero\0byte\r\n", 11)},
        {"em \xE2\x80\x94 dash", "em \xE2\x80\x94 dash\r\n"},
        {"", "\r\n"},
        {"already\r\n", "already\r\r\n\r\n"},
    };
    for (const auto& c : cases) {
        // A new machine per case, so the log holds only this case's line.
        TempMachine machine;
        WriteTunnelLog(c.text);
        const std::string content = ReadFileOrEmpty(CurrentLogPath());
        // Guards substr(20), which throws when its start lies past the end of the string.
        ASSERT_GE(content.size(), 20u);
        EXPECT_EQ(content.substr(20), c.expectedAfterTimestamp);
    }
}

TEST(TunnelLog, RotatesOnlyAboveTheLimit) {
    struct Case {
        std::uintmax_t existingSize;
        bool rotates;
    };
    // The two sizes are one byte apart: the first must leave the file in place and the second must
    // rotate it.
    for (const Case c : {Case{5'242'880, false}, Case{5'242'881, true}}) {
        TempMachine machine;
        WriteTunnelLog("first");
        // Resizing truncates the "first" line or pads it with zero bytes; only the size matters to
        // rotation.
        std::filesystem::resize_file(CurrentLogPath(), c.existingSize);
        {
            // A stale previous file shows whether rotation replaced it (rotating case) or left it
            // alone (non-rotating case).
            std::ofstream stale(PreviousLogPath(), std::ios::binary);
            stale << "older generation";
        }

        WriteTunnelLog("after");

        const std::string current = ReadFileOrEmpty(CurrentLogPath());
        if (c.rotates) {
            EXPECT_EQ(std::filesystem::file_size(PreviousLogPath()), c.existingSize);
            EXPECT_TRUE(std::regex_match(current, std::regex(kTimestamp + "after\r\n")));
        } else {
            EXPECT_EQ(ReadFileOrEmpty(PreviousLogPath()), "older generation");
            // 27 = 20 timestamp characters + 5 for "after" + 2 for CR LF, appended to the
            // unrotated file.
            EXPECT_EQ(current.size(), c.existingSize + 27);
        }
    }
}

TEST(TunnelLog, FolderAndFileModesFollowTheDacls) {
    TempMachine machine;
    // The first forget makes the ACL pass run before the file exists. The second forces a pass
    // once the file is there, so the modes are checked after both situations.
    ForgetLogAcls();
    WriteTunnelLog("a");  // creates the file after the first ACL pass
    WriteTunnelLog("b");
    ForgetLogAcls();
    WriteTunnelLog("c");

    struct stat folder {};
    struct stat file {};
    ASSERT_EQ(::stat(LogsFolder().c_str(), &folder), 0);
    ASSERT_EQ(::stat(CurrentLogPath().c_str(), &file), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0755u);  // Users: list and traverse, no delete
    EXPECT_EQ(file.st_mode & 0777, 0644u);    // Users: read (append has no POSIX bit)
    EXPECT_TRUE(LogAclsApplied());
}

TEST(TunnelLog, UnwritableLogFolderLosesTheLineSilently) {
    TempMachine machine;
    // Only the logs folder is made impossible; its parent exists.
    std::filesystem::create_directories(LogDataFolder());
    // A file where the logs folder should be: no open can ever succeed, even as root.
    std::ofstream(LogsFolder()) << "not a folder";

    WriteTunnelLog("lost");
    WriteTunnelLog("lost again");

    // The blocking file keeps its text, so the failed writes neither replaced it nor appended to
    // it, and neither call threw.
    EXPECT_EQ(ReadFileOrEmpty(LogsFolder()), "not a folder");
}

void ExpectWholeLines(const std::string& content, size_t expectedLines) {
    // A tag, a thread number, a line number and exactly 200 x's; a line spliced from two writes
    // cannot match.
    const std::regex line(kTimestamp + R"((\S+) t(\d+) n(\d+) x{200})");
    auto lines = SplitCrLfLines(content);
    EXPECT_EQ(lines.size(), expectedLines);
    std::set<std::string> unique;
    for (const auto& l : lines) {
        EXPECT_TRUE(std::regex_match(l, line)) << "torn line: " << l.substr(0, 80);
        // The timestamp is dropped so that the same text logged in different seconds still counts
        // as a duplicate.
        unique.insert(l.substr(20));
    }
    // Together with the count check, this catches a lost line even when a duplicate has kept the
    // total right.
    EXPECT_EQ(unique.size(), expectedLines) << "a line was lost or duplicated";
}

TEST(TunnelLog, ConcurrentThreadsNeitherLoseNorInterleaveLines) {
    TempMachine machine;
    constexpr int kThreads = 8;
    constexpr int kLines = 150;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t] {
            for (int n = 0; n < kLines; ++n) {
                WriteTunnelLog("inproc t" + std::to_string(t) + " n" + std::to_string(n) + " " +
                               std::string(200, 'x'));
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    // 8 threads × 150 lines = 1200 lines expected.
    ExpectWholeLines(ReadFileOrEmpty(CurrentLogPath()), kThreads * kLines);
}

TEST(TunnelLog, TwoProcessesAndTheirThreadsNeitherLoseNorInterleaveLines) {
    TempMachine machine;
    // The expected total below assumes each helper process writes 4 × 150 lines under its own tag.
    const std::string writer = testing::BinaryPath("../tests/log/tarnvel_test_log_writer");
    testing::TestProcess first(writer, {"procA", "4", "150"});
    testing::TestProcess second(writer, {"procB", "4", "150"});
    std::thread local([] {
        for (int n = 0; n < 150; ++n) {
            WriteTunnelLog("procC t0 n" + std::to_string(n) + " " + std::string(200, 'x'));
        }
    });
    local.join();
    ASSERT_EQ(first.Wait(std::chrono::seconds(60)), 0);
    ASSERT_EQ(second.Wait(std::chrono::seconds(60)), 0);

    // Two helpers at 4 × 150 each, plus 150 from this process: 1350 lines.
    ExpectWholeLines(ReadFileOrEmpty(CurrentLogPath()), 2 * 4 * 150 + 150);
}

TEST(TunnelLog, RotationUnderConcurrentWritersKeepsEveryLine) {
    TempMachine machine;
    WriteTunnelLog("seed t0 n0 " + std::string(200, 'x'));
    // At exactly the limit the next write does not rotate but pushes the file over, so a later
    // write must rotate while other threads are writing.
    std::filesystem::resize_file(CurrentLogPath(), kLogRotationLimit);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([t] {
            for (int n = 0; n < 50; ++n) {
                WriteTunnelLog("rot t" + std::to_string(t) + " n" + std::to_string(n) + " " +
                               std::string(200, 'x'));
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    // The first new line pushed the file over the limit; the next one rotated it.
    const auto old = ReadFileOrEmpty(PreviousLogPath());
    ASSERT_GT(old.size(), kLogRotationLimit);
    // Everything past the limit is the one line appended before rotation; the seed and padding
    // come before it.
    const auto lastOldLine = old.substr(kLogRotationLimit);
    // That line plus the new current file must hold all 4 × 50 = 200 lines whole, so none was lost
    // or torn across the rotation.
    ExpectWholeLines(lastOldLine + ReadFileOrEmpty(CurrentLogPath()), 200);
}

}  // namespace
}  // namespace tarnvel
