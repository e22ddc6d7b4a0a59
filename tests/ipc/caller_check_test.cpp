// The install-folder rule and the reject throttle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ipc/caller_check.h"
#include "ipc/pipe_server.h"
#include "ipc/reject_throttle.h"
#include "log/log_paths.h"
#include "tests/manager/fake_sessions.h"
#include "tests/support/temp_machine.h"

namespace tarnvel {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

TEST(CallerCheck, OnlyTheInstallFolderItselfIsAccepted) {
    struct Case {
        const char* image;
        const char* folder;
        bool accepted;
    };
    const Case cases[] = {
        {"C:\\Program Files\\Tarnvel\\tarnvel.exe", "C:\\Program Files\\Tarnvel", true},
        {"c:\\PROGRAM FILES\\tarnvel\\Tarnvel.exe", "C:\\Program Files\\Tarnvel", true},
        {"/opt/tarnvel/bin/tarnvelctl", "/opt/tarnvel/bin", true},
        {"/opt/tarnvel/bin/sub/tarnvelctl", "/opt/tarnvel/bin", false},
        {"/opt/tarnvel/bin2/tarnvelctl", "/opt/tarnvel/bin", false},
        {"/opt/tarnvel/tarnvelctl", "/opt/tarnvel/bin", false},
        {"C:\\Program Files\\Tarnvel/tarnvel.exe", "C:\\Program Files\\Tarnvel", true},
        {"tarnvel.exe", "C:\\Program Files\\Tarnvel", false},
        {"C:\\Tarnvel\\tarnvel.exe", "", false},
        {"/opt/T\xC3\xA4rnvel/x", "/opt/T\xC3\xA4rnvel", true},
        {"/opt/T\xC3\xA4rnvel/x", "/opt/T\xC3rnvel", false},  // malformed UTF-8 matches only itself
        {"/opt/\xFF/x", "/opt/\xFF", true},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE tags any failure with the image path of its case.
        SCOPED_TRACE(c.image);
        EXPECT_EQ(ipc::IsInFolder(c.image, c.folder), c.accepted);
    }
}

// No pause for the first six, then 40 ms for each rejection past six, capped at 2000: 7 gives 40,
// 10 gives (10-6)·40 = 160, 55 gives 1960, 56 and beyond give 2000.
TEST(RejectThrottle, PausesGrowFromTheSeventhRejectionOfAWindow) {
    const std::pair<std::uint32_t, std::int64_t> delays[] = {
        {1, 0}, {6, 0}, {7, 40}, {8, 80}, {10, 160}, {55, 1960}, {56, 2000}, {100000, 2000}};
    for (auto [count, ms] : delays) {
        EXPECT_EQ(ipc::RejectDelay(count).count(), ms) << count;
    }

    // Record takes a millisecond tick and returns the pause for that rejection's count within its
    // window; eight rejections 10 ms apart give six zeros, then 40 and 80.
    ipc::RejectThrottle throttle;
    std::vector<std::int64_t> seen;
    for (std::uint32_t i = 0; i < 8; ++i) {
        seen.push_back(throttle.Record(1000 + i * 10).count());
    }
    EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 0, 0, 0, 0, 0, 40, 80}));
    EXPECT_EQ(throttle.Record(6000).count(), 120);  // 5000 ms after the start: same window
    EXPECT_EQ(throttle.Record(6001).count(), 0);    // later: a new window
}

// The window starts at 0xFFFFFF00; tick 100 lies 256 + 100 = 356 ms later in unsigned arithmetic,
// so the seventh rejection stays in the same window and pauses 40 ms.
TEST(RejectThrottle, WindowSurvivesTheTickWrapping) {
    ipc::RejectThrottle throttle;
    for (std::uint32_t i = 0; i < 6; ++i) {
        throttle.Record(0xFFFFFF00u + i);
    }
    EXPECT_EQ(throttle.Record(100).count(), 40);
}

// A connection whose client cannot be identified.
class AnonymousStream final : public platform::PipeStream {
  public:
    platform::IoStatus ReadSome(std::span<std::byte>, std::uint32_t, std::size_t&) override {
        return platform::IoStatus::kClosed;
    }
    platform::IoStatus WriteSome(std::span<const std::byte>, std::uint32_t, std::size_t&) override {
        return platform::IoStatus::kClosed;
    }
    // With no pid the server cannot check the caller's image, so each connection ends as a
    // rejection.
    std::optional<std::uint32_t> ClientProcessId() override { return std::nullopt; }
    std::unique_ptr<platform::CallerProcess> OpenClientProcess(std::uint32_t,
                                                               std::uint32_t&) override {
        return nullptr;
    }
    // closed lets the test confirm the server closes every rejected stream.
    void Close(bool) override { closed = true; }
    bool closed = false;
};

TEST(RejectThrottle, RejectedConnectionsSlowTheServerDown) {
    testing::TempMachine machine;
    TunnelManager manager(testing::FakeVpn::NeverComesUp(), testing::FakeProxy::Launches());
    ipc::PipeServer server([&]() -> TunnelManager& { return manager; }, nullptr);
    std::vector<std::chrono::steady_clock::duration> took;
    // Eight rejections in a row fall into one window.
    for (int i = 0; i < 8; ++i) {
        AnonymousStream stream;
        const auto start = std::chrono::steady_clock::now();
        server.HandlePipeConnection(stream);
        took.push_back(std::chrono::steady_clock::now() - start);
        EXPECT_TRUE(stream.closed);
    }
    // The first six must return without a pause; 35 ms leaves room for scheduling.
    for (int i = 0; i < 6; ++i) {
        EXPECT_LT(took[i], 35ms) << i;
    }
    // The seventh and eighth must pause at least 40 and 80 ms; each upper bound adds 35 ms plus
    // 200 ms of slack for a slow machine.
    EXPECT_GE(took[6], 40ms);
    EXPECT_LT(took[6], 75ms + 200ms);
    EXPECT_GE(took[7], 80ms);
    EXPECT_LT(took[7], 115ms + 200ms);
    // The reason for the rejection is logged as a CRLF-terminated line.
    EXPECT_THAT(testing::ReadFileOrEmpty(CurrentLogPath()),
                HasSubstr(" IPC reject: caller pid unavailable\r\n"));
}

}  // namespace
}  // namespace tarnvel
