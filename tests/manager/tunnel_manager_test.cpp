// The tunnel manager with session fakes: validation, mode switching, the
// status callback and the serialisation of starts and stops.
#include "manager/tunnel_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "tests/manager/fake_sessions.h"

namespace tarnvel {
namespace {

using ::testing::ElementsAre;
using testing::FakeProxy;
using testing::FakeVpn;
using namespace std::chrono_literals;

constexpr const char* kInvalid =
    "Invalid VPN configuration. The server config could not be parsed.";

// Each case must fail with the exact message both when an error string is given and when it is
// not, and must leave the manager not running.
TEST(TunnelManager, RefusedStartsGiveTheUserFacingMessageAndLeaveItIdle) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<VpnSession>()> vpn;
        std::function<std::unique_ptr<ProxySession>()> proxy;
        std::string config;
        bool proxyMode;
        std::string message;
    };
    auto idleVpn = [] { return FakeVpn::NeverComesUp(); };
    auto goodProxy = [] { return FakeProxy::Launches(); };
    // Blank or non-JSON text fails validation with kInvalid in either mode. "{}" and "[]" pass
    // validation, so those failures come from a missing or failing session.
    const Case cases[] = {
        {"empty text", idleVpn, goodProxy, "", false, kInvalid},
        {"blanks only", idleVpn, goodProxy, " \t\r\n", true, kInvalid},
        {"not json", idleVpn, goodProxy, "config", false, kInvalid},
        {"no proxy session", idleVpn, [] { return nullptr; }, "{}", true,
         "Proxy service is unavailable."},
        {"proxy cannot launch", idleVpn, [] { return FakeProxy::CannotLaunch(); }, "{}", true,
         "Could not start proxy mode. Ensure xray.exe is in the xray folder next to tarnvel.exe."},
        {"no vpn session", [] { return nullptr; }, goodProxy, "[]", false,
         "VPN service is unavailable."},
        {"vpn refuses", [] { return FakeVpn::Refuses("xray.exe not found"); }, goodProxy, "{}",
         false, "xray.exe not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The factories build a new pair of sessions for each case, because the manager takes
        // ownership of them.
        TunnelManager manager(c.vpn(), c.proxy());
        std::string error;
        EXPECT_FALSE(manager.Start(c.config, c.proxyMode, &error));
        EXPECT_EQ(error, c.message);
        EXPECT_FALSE(manager.IsRunning());
        // The call without the error argument must still fail.
        EXPECT_FALSE(manager.Start(c.config, c.proxyMode));  // no error text wanted
    }
}

TEST(TunnelManager, AcceptsJsonAfterLeadingWhitespaceInBothModes) {
    auto vpn = FakeVpn::NeverComesUp();
    auto* fake = vpn.get();
    TunnelManager manager(std::move(vpn), FakeProxy::Launches());
    // Leading whitespace before the JSON is accepted, and the VPN fake receives the text
    // unchanged, hence the two spaces after "start" in the expected calls.
    EXPECT_TRUE(manager.Start(" \t\r\n{\"a\":1}", false));
    EXPECT_TRUE(manager.IsRunning());
    EXPECT_FALSE(manager.IsTunnelUp());
    // Switching modes ends the running VPN session as replaced, not as an explicit stop.
    EXPECT_TRUE(manager.Start("\n[1]", true));
    // The VPN fake never comes up, so being up here can only come from proxy mode counting as up
    // while running.
    EXPECT_TRUE(manager.IsTunnelUp());  // proxy mode: up while running
    EXPECT_THAT(fake->calls(), ElementsAre("start  \t\r\n{\"a\":1}", "stop replaced"));
}

TEST(TunnelManager, ANewStartStopsTheRunningSessionEvenWhenItFailsValidation) {
    auto vpn = FakeVpn::NeverComesUp();
    auto proxy = FakeProxy::Launches();
    auto* fakeVpn = vpn.get();
    auto* fakeProxy = proxy.get();
    TunnelManager manager(std::move(vpn), std::move(proxy));

    ASSERT_TRUE(manager.Start("{}", true));
    // The stop of the running proxy happens before validation rejects the new text.
    EXPECT_FALSE(manager.Start("not json", false));
    EXPECT_FALSE(manager.IsRunning());
    EXPECT_TRUE(manager.IsProxyMode());  // the stored mode stays
    EXPECT_THAT(fakeProxy->calls(), ElementsAre("start {}", "stop"));

    // A stop with nothing running still runs the tear-down of the stored mode.
    manager.Stop();
    EXPECT_THAT(fakeProxy->calls(), ElementsAre("start {}", "stop", "stop"));
    // Only the stored mode's session is touched; the VPN fake saw no call at all.
    EXPECT_TRUE(fakeVpn->calls().empty());
}

TEST(TunnelManager, StopInVpnModeAlwaysTearsDownExplicitly) {
    auto vpn = FakeVpn::NeverComesUp();
    auto* fake = vpn.get();
    TunnelManager manager(std::move(vpn), FakeProxy::Launches());
    // With nothing started, the VPN still gets an explicit stop.
    manager.Stop();
    ASSERT_TRUE(manager.Start("{}", false));
    manager.Stop();
    EXPECT_FALSE(manager.IsRunning());
    manager.Shutdown();
    EXPECT_THAT(fake->calls(),
                ElementsAre("stop explicit", "start {}", "stop explicit", "shutdown"));
    // One callback: only the single accepted Start ran a connect thread, and the first Stop found
    // none.
    EXPECT_EQ(fake->callbacks(), 1);
}

TEST(TunnelManager, StatusFollowsTheActiveMode) {
    TunnelManager manager(FakeVpn::ComesUpAfter(0ms), FakeProxy::Launches());
    // Preset to non-zero so the checks prove the totals were written rather than left.
    std::uint64_t up = 1;
    std::uint64_t down = 1;
    manager.GetTrafficTotals(up, down);
    EXPECT_EQ(up, 11u);  // VPN mode initially
    EXPECT_EQ(down, 22u);
    ASSERT_TRUE(manager.Start("{}", true));
    manager.GetTrafficTotals(up, down);
    EXPECT_EQ(up, 33u);
    EXPECT_EQ(down, 44u);

    // Without sessions the totals must come back as zero and the tunnel as down.
    TunnelManager empty(nullptr, nullptr);
    empty.GetTrafficTotals(up, down);
    EXPECT_EQ(up + down, 0u);
    EXPECT_FALSE(empty.IsTunnelUp());
}

TEST(TunnelManager, SessionThatEndsBeforeStartReturnsLeavesTheManagerIdle) {
    TunnelManager manager(FakeVpn::EndsBeforeStartReturns(), FakeProxy::Launches());
    // The fake accepted (empty result), so Start succeeds; but its status callback already ran, so
    // the manager is idle afterwards.
    EXPECT_TRUE(manager.Start("{}", false));
    EXPECT_FALSE(manager.IsRunning());
}

TEST(TunnelManager, StatusCallbackReturnsTheManagerToIdle) {
    auto vpn = FakeVpn::ComesUpAfter(1ms);
    auto* fake = vpn.get();
    TunnelManager manager(std::move(vpn), FakeProxy::Launches());
    ASSERT_TRUE(manager.Start("{}", false));
    EXPECT_TRUE(manager.IsRunning());
    // Polls for up to 500 × 2 ms, about one second, for the 1 ms delay to bring the tunnel up.
    for (int i = 0; i < 500 && !manager.IsTunnelUp(); ++i) {
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(manager.IsTunnelUp());
    // Calling the fake directly ends its connect thread, whose callback is the only path that can
    // return the manager to idle here.
    fake->Stop(true);  // the session ends on its own: its connect thread calls back
    EXPECT_FALSE(manager.IsRunning());
    EXPECT_FALSE(manager.IsTunnelUp());
}

// Pipe starts race watchdog stops and status reads: no deadlock with the
// status callback, never two session calls at once, and a final stop always
// leaves the manager idle.
TEST(TunnelManager, StartsAndStopsFromSeveralThreadsAreSerialised) {
    auto vpn = FakeVpn::ComesUpAfter(1ms);
    auto* fake = vpn.get();
    TunnelManager manager(std::move(vpn), FakeProxy::Launches());
    std::atomic<bool> done{false};
    std::thread pipe([&] {
        // The fixed seed makes the sequence of modes repeat from run to run; about one start in
        // four asks for proxy mode.
        std::mt19937 random(7);
        for (int i = 0; i < 150; ++i) {
            manager.Start("{}", random() % 4 == 0);
        }
    });
    std::thread watchdog([&] {
        for (int i = 0; i < 150; ++i) {
            manager.Stop();
            std::this_thread::yield();
        }
    });
    std::thread status([&] {
        std::uint64_t up = 0;
        std::uint64_t down = 0;
        // Runs until both the pipe and watchdog threads have finished, so status reads overlap
        // every start and stop.
        while (!done.load()) {
            (void)manager.IsRunning();
            (void)manager.IsTunnelUp();
            manager.GetTrafficTotals(up, down);
        }
    });
    pipe.join();
    watchdog.join();
    done.store(true);
    status.join();
    // Whatever order the threads ended in, this last stop must leave the manager idle.
    manager.Stop();
    EXPECT_FALSE(manager.IsRunning());
    // The fake counts any Start or Stop entered while another was inside; zero means the manager
    // serialised all of them.
    EXPECT_EQ(fake->overlaps(), 0);
}

}  // namespace
}  // namespace tarnvel
